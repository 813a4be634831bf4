// The shared records of the Chromium back end: one Chromium (`Core`) and its
// page targets (`Tab`), with the loads, pop-ups, frame and worker sessions
// that hang on them. The back end's files each handle one concern over
// these records; the methods below name the file that holds them.
//
// Threads: the UI thread (every Backend method, and every UI-thread slot
// inside do_message_loop_work), the "cef-io" reader thread, which reads the
// pipe, decodes frames and runs the resource-request and cookie-filter slots
// (as Chromium runs them on its IO thread), the "cef-pipe-out" writer, and
// the DevTools endpoint's thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "chromium_data_folder.h"
#include "chromium_devtools.h"
#include "chromium_display.h"
#include "chromium_window_frames.h"
#include "chromium_objects.h"
#include "chromium_protocol.h"
#include "object.h"

namespace kelvarin::cef::chromium {

using Clock = std::chrono::steady_clock;

struct Core;
struct Tab;

// How long the user's input lets a page write the clipboard (Chromium's own
// transient activation lasts as long).
inline constexpr auto kGestureLifetime = std::chrono::seconds(5);

// What the protocol said of one main world (a default execution context):
// the frame it belongs to and its origin.
struct WorldFacts {
  std::string frame_id, origin;
};

// A DevTools view's own session on the page it inspects: what the front end
// sends goes out on it, and what comes back on it (or on the sessions
// attached below it) goes to the front end.
//
// The session is attached without waiting: what the front end sends before
// it is in waits in `early`.
struct Relay {
  std::shared_ptr<devtools::ViewEndpoint> endpoint;  // fixed
  std::mutex mu;                                     // guards every field below; any thread
  std::string session;                               // empty until the attach is answered
  std::vector<std::string> early;                    // front-end messages that came before it
  std::set<std::string> children;
  bool done = false;
  std::string session_id() {
    std::lock_guard lock(mu);
    return session;
  }
};

struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;          // a picture of our own (the cast's)
  std::shared_ptr<const uint8_t> lent;  // or a window's, lent until the frame goes
  ChangedBox changed;                   // since the picture painted before
  const uint8_t* data() const { return lent ? lent.get() : pixels.data(); }
};

// One Chromium page target: one browser of the engine's.
//
// Threads: `id`, `target_id`, `session_id` and `devtools_id` are set on the
// UI thread before the tab is in Core::tabs and never change after. Fields
// under `mu` are read and written by the UI thread, the
// reader thread ("cef-io") and the DevTools endpoint's thread. The page
// script's state further down is the UI thread's alone.
struct Tab {
  int id = 0;
  std::string target_id, session_id;
  std::string devtools_id;  // the page's id in the DevTools target list
  // On the private display: the column of the window of its own (0 when
  // it has none and its pictures come from the screencast) and that
  // window's id in the protocol.
  // Both change after publishing only when a tab of the shared window
  // that is shown beside its front tab goes over to the cast (the UI
  // thread; read from any thread).
  std::atomic<int> column{0};
  int window_id = 0;
  // The window is the one the page tabs share (chromium_shared_window.cpp):
  // its pictures are this tab's only while it is that window's front tab.
  std::atomic<bool> shared{false};

  mutable std::mutex mu;  // guards every field from here to the page script's state
  // The back end's own reference, set before the tab is published; read
  // through browser_of, let go (and cleared) by Core::release_retired.
  cef_browser_t* browser = nullptr;
  // The reference the engine keeps until close; taken (with a reference of
  // the taker's own) only under `mu`, released by finish_close.
  cef_client_t* client = nullptr;
  std::string url, title, main_frame_id;
  bool loading = false, closed = false, closing = false, hidden = false, crashed = false;
  // What set_focus last asked for (focus is emulated from attaching on);
  // a hidden tab's emulation is off whatever it says, so Chromium lets its
  // page go hidden.
  bool focus_wanted = true;
  bool title_from_page = false;  // the current document reported its title
  int history_index = 0, history_count = 1;
  std::vector<int> history_ids;
  double zoom_level = 0;
  int view_w = 1, view_h = 1;
  float scale = 1;
  int chrome = 0;  // rows of Chromium's own bars above the page in its window; -1 not yet measured
  int http_status = 0;
  bool screencast = false;
  bool cast_retry = false;  // the last start was refused
  int cast_attempts = 0;
  // A screenshot puts back, when it ends, the device metrics that held when
  // it began: no metrics change goes out while one is in flight.
  bool shot_busy = false;
  uint64_t shot_seq = 0;                // the number of the screenshot in flight
  bool shot_again = false;              // asked for while one was in flight
  std::optional<Json> metrics_waiting;  // the change held back by a screenshot
  int css_w = 0, css_h = 0;             // the metrics last sent; frames of another layout are stale
  double css_dsf = 1;
  int layout_shots = 0;      // screenshots still to try for a frame of the new layout
  uint64_t cast_hash = 0;    // the last screencast picture taken
  uint64_t cast_count = 0;   // screencast pictures taken, to see the page go quiet
  bool sharp_timer = false;  // a screenshot waits for the page to go quiet
  int history_attempts = 0;
  uint64_t frames_since_commit = 0;
  uint64_t frames_queued = 0;  // pictures handed to the work thread; only the newest is decoded
  std::optional<Frame> pending_frame;
  // What the window's pictures changed since the one last queued for a
  // paint, dropped ones (hidden, of an older size) included.
  ChangedBox unqueued_change;
  cef_transition_type_t next_transition = TT_LINK;
  std::string requested_url, requested_reason;
  std::map<std::string, std::string> mime_by_url;  // last response types, for downloads
  std::optional<SecurityFacts> security;           // the main document's connection
  std::optional<SecurityFacts> visible_security;   // the page's security state as Chromium shows it
  uint64_t security_generation = 0;                // counts main documents, so late certificate replies are dropped
  std::map<std::string, std::pair<std::string, std::string>> documents;  // network request id -> frame id, address
  std::map<std::string, std::string> refused_certificates;               // address -> certificate error refused for it
  uint32_t pressed_buttons = 0;
  // Input that came before the document was parsed (a headful Chromium
  // loses a click on a document still being parsed), and all input after
  // it, in order: method and parameters. input_flushing while one thread
  // sends them out.
  std::deque<std::pair<std::string, Json>> held_input;
  bool input_flushing = false;
  // Editing commands that came while input was held: they act on the
  // focused field, which the held click may be giving focus. Each goes to
  // the UI thread once the held input has gone out.
  std::vector<std::function<void()>> after_held_input;
  bool document_ready = true;
  std::shared_ptr<Relay> relay;  // a DevTools view's link to its page
  bool network_quiet = false;    // Network events are off while the view relays
  // The last right-button press in view coordinates: a context menu it
  // opens is reported at this point, whatever frame it landed in.
  std::optional<std::pair<int, int>> menu_press;
  Clock::time_point menu_press_at;

  // Frames of the page as the protocol reports them.
  struct FrameInfo {
    std::string url, name, parent;
    int status = 0;  // HTTP status of its document, 0 when none came
  };
  std::map<std::string, FrameInfo> frames;    // by frame id
  std::map<std::string, int> frame_contexts;  // frame id -> its main-world context
  bool crash_reported = false;                // the current crash reached the handler
  int revert_entry = -1;                      // history entry to return to once a refused about: page is in
  bool adopted_fresh = false;                 // a window Chromium opened, before its first document is in

  // UI thread only, no lock: input state and what the page script reported.
  char16_t high_surrogate = 0;
  // The user's last press, key or editing command for this page: what a
  // page's clipboard write needs within kGestureLifetime.
  Clock::time_point last_input{};
  struct Prompt {
    int context = 0;             // execution context that asked
    std::shared_ptr<bool> live;  // false once the page has gone
    std::string session;         // the session of that context
  };
  std::map<uint64_t, Prompt> prompts;  // prompt id -> its page
  std::vector<Prompt> media_asks;
  // Answers the current main document got, by embedding origin, asking
  // origin and what was asked -> granted; a choice the browser did not keep
  // lasts for this page load only. The grants set in Chromium for them
  // (Browser.setPermission parameters) are taken back with the document.
  std::map<std::string, bool> permission_answers;
  std::vector<Json> permission_grants;
  std::string composition;                         // IME text being composed
  int edits_in_flight = 0;                         // editing commands not yet done in the page
  std::vector<std::function<void()>> after_edits;  // pastes waiting for them
  std::string cursor = "default", tooltip, status;
  bool fullscreen = false, popup_shown = false;
  cef_rect_t popup_rect{};  // view coordinates
  double progress = 0;
};

// A new reference to the tab's browser object, or null once it is let go.
inline cef_browser_t* browser_of(const Tab& tab) {
  std::lock_guard lock(tab.mu);
  return add_ref(tab.browser);
}

// A new window a page asked for (Page.windowOpen), and the paused target
// Chromium made for it (auto-attached, waiting for us); they meet in order.
struct OpenRequest {
  std::string url, name;
  std::vector<std::string> features;
  bool gesture = false;
  Clock::time_point at;
};

struct PausedPopup {
  std::string target_id, session_id, opener_frame_id;
  Clock::time_point at;
  std::weak_ptr<Tab> opener;  // set when the opener's picture waits while this is paused
};

// A frame Chromium runs in a renderer of its own (a frame of another site)
// is a target of its own, attached below the session of the frame that
// embeds it; its requests and page-script reports come on that session.
struct FrameSession {
  std::shared_ptr<Tab> tab;
  std::string frame_id;      // the session's root frame (its target id)
  std::string parent;        // the session it was attached on
  std::string parent_frame;  // the frame that embeds the root frame
};

// A worker of a tab's, attached on the session of the frame (or worker)
// that started it. Its requests go to the browser with `frame_id` as their
// frame; shared and service workers belong to no frame.
struct WorkerSession {
  std::shared_ptr<Tab> tab;
  std::string parent;    // the session it was attached on
  std::string frame_id;  // empty: no frame
};

// The frame id a worker's request carries for a worker with no frame.
inline constexpr const char* kNoFrame = "\x01no-frame";

inline bool is_worker_type(const std::string& type) {
  return type == "worker" || type == "shared_worker" || type == "service_worker";
}

// One load from its request stage to its end, across redirects. Kept in
// Core::fetches under Core::mu; its handler runs on the reader thread.
struct PendingFetch {
  CRequest* request = nullptr;                        // one reference
  cef_resource_request_handler_t* handler = nullptr;  // one reference
  cef_cookie_access_filter_t* filter = nullptr;       // one reference
  CResponse* response = nullptr;                      // one reference, once the headers are in
  bool main_frame = false;
  std::string frame_id, frame_url;
  std::string fetch_id;         // the interception's id at its latest stage
  bool redirected = false;      // the next request stage of this load follows a redirect
  bool restarted = false;       // the handler asked for the request again
  bool auth_cancelled = false;  // a login challenge was refused
  int64_t received = 0;         // body bytes so far
  void drop() {
    if (request) request->release();
    release_ref(handler);
    release_ref(filter);
    if (response) response->release();
    *this = PendingFetch{};
  }
};

// An address of a scheme Chromium does not load itself, which it would hand
// to the system's handlers. Any thread.
bool handed_to_system(const std::string& url);

// Loads are keyed by the network's id, which stays the same across redirects.
inline std::string load_key(const Json& params) {
  std::string id = jstr(params, "networkId");
  return id.empty() ? jstr(params, "requestId") : id;
}

struct ReplyWaiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Json reply;
};

// The state of one Chromium and every page it runs, shared by the files of
// the back end. Each member says which thread touches it and under which
// lock; "UI thread" members take no lock and are never touched elsewhere.
struct Core : std::enable_shared_from_this<Core> {
  // Set on the UI thread before the reader and writer start, cleared after
  // they are joined: readable from every thread in between.
  pid_t child = -1;
  int to_child = -1, from_child = -1, wake_fd = -1;
  // A private window's user-data folder, in memory: Chromium's own start-up
  // files only, since its pages run in `private_context`.
  std::optional<PrivateFolder> private_folder;
  std::optional<PrivateFolder> temp_folder;  // Chromium's temporary files, in memory
  std::thread reader, writer, timer, worker;
  // Chromium's error output when it is not shown (KELVARIN_CHROMIUM_LOG
  // unset): the tail thread reads it until `tail_wake` is written, keeping
  // its last lines in `tail` under `tail_mu`, so a Chromium that dies can
  // say why.
  int tail_from_child = -1, tail_wake = -1;
  std::thread tail_reader;
  std::mutex tail_mu;
  std::string tail;
  std::string gone_text;  // UI thread: what gone_reason last said
  // The frame source: Chromium's windows on a private display, or (without
  // one) the headless screencast. Both set before Chromium starts and
  // dropped after it ends; WindowFrames' methods may be called from any thread.
  std::optional<PrivateDisplay> display;
  std::unique_ptr<WindowFrames> window_frames;
  std::string frame_source;
  // Chromium's own name and version ("Chrome/120.0.6099.224"), from its
  // first reply; product_ui is the UI thread's copy handed out by the layer.
  std::mutex product_mu;  // guards product; the reader thread and the UI thread
  std::string product;
  std::string product_ui;  // UI thread
  // Rows of a browser window's own bars: a guess until the first page
  // window made tells them (bars_measured, set on the UI thread).
  std::atomic<int> window_chrome{87};
  std::atomic<bool> bars_measured{false};
  std::atomic<int> popup_chrome{-1};  // a pop-up window's bars, once one was measured
  std::mutex column_mu;               // guards columns; any thread
  std::set<int> columns;              // columns of the private display's windows in use
  // The one window our page tabs share, as Chromium's own tabs share one:
  // only its front tab draws, the others are background tabs to Chromium.
  struct SharedWindow {
    int column = 0;  // 0 while there is none
    int window_id = 0;
    bool watched = false;
    std::map<int, std::weak_ptr<Tab>> members;  // by tab id
    std::weak_ptr<Tab> front;                   // the member shown in it, if any
    uint64_t switches = 0;                      // counts changes of the front tab
    bool ready = false;                         // the front's own drawing is on the window
    int pictured = 0;                           // the tab the window's last picture went to
    // Until it is ready, the mark the front draws (chromium_front_mark.h)
    // and whether a picture showed it; `marking` is the session whose page
    // carries a mark, until it is taken off. The mark's commands go out
    // under shared_mu, so one asked again never follows its taking off.
    uint32_t mark = 0;
    bool marked = false;
    std::string marking;
    // Holds on the pictures by tab id (a dialog, a paused pop-up): the
    // window's pictures wait only for its front tab's.
    std::map<int, int> holds;
    bool held = false;  // the window's hold as WindowFrames has it
  };
  std::mutex shared_mu;  // guards shared and popup_addresses; any thread (never held while taking a tab's lock)
  SharedWindow shared;
  // The page tabs' first window, asked for the moment Chromium runs
  // (chromium_first_window.cpp): the reader thread fills it, the first
  // page tab takes it on the UI thread. Under first_window_mu.
  struct FirstWindow {
    bool pending = false;  // asked for, not answered yet
    std::string target_id;
    int window_id = 0;
    int column = 0;
  };
  std::mutex first_window_mu;
  std::condition_variable first_window_cv;
  FirstWindow first_window;
  // Addresses the engine is about to open as pop-up windows (which show
  // beside the page), as asked of on_before_popup, with when.
  std::deque<std::pair<std::string, Clock::time_point>> popup_addresses;
  std::string frame_format = "jpeg";
  int frame_quality = 90;

  std::mutex write_mu;  // guards next_id and the order of queued messages; any thread
  int64_t next_id = 1;
  std::mutex out_mu;  // guards outgoing and out_stop; any thread and the writer
  std::condition_variable out_cv;
  std::deque<std::string> outgoing;
  bool out_stop = false;

  std::mutex work_mu;  // guards work and work_stop; any thread and the work thread
  std::condition_variable work_cv;
  std::deque<std::function<void()>> work;
  bool work_stop = false;

  std::mutex timer_mu;  // guards timers and timer_stop; any thread and the timer
  std::condition_variable timer_cv;
  std::multimap<Clock::time_point, std::function<void()>> timers;
  bool timer_stop = false;

  // Any thread, under `mu` (taken after write_mu, never before it; never
  // held while a handler or reply function runs).
  std::mutex mu;
  std::unordered_map<int64_t, std::function<void(const Json&)>> replies;
  std::deque<std::function<void()>> ui_tasks;
  std::deque<std::function<void()>> io_tasks;
  std::map<int, std::shared_ptr<Tab>> tabs;
  std::map<std::string, std::shared_ptr<Tab>> by_session;
  std::unordered_map<std::string, PendingFetch> fetches;
  bool dead = false;  // Chromium has gone: no message goes out, none comes
  bool stopping = false;
  std::vector<std::shared_ptr<Tab>> retired;  // closed tabs whose browser reference is still ours

  // The request ids handed to the engine; taken by the UI and reader threads.
  std::atomic<uint64_t> next_request{1};
  std::atomic<int> next_method_id{1};  // DevTools method ids; UI thread and endpoint

  // UI thread only.
  cef_app_t* app = nullptr;
  int next_tab = 1;
  uint64_t next_prompt = 1;
  int next_popup = 1;
  // A blank page of our own that fetches images. Its fetches cannot be
  // intercepted, so a login they meet is Chromium's to answer from what the
  // pages gave.
  // It holds a renderer and a window of Chromium's, so it is closed once no
  // fetch has used it for a while and made again for the next.
  std::string image_session, image_frame, image_target;
  bool image_starting = false;                                                             // the page is being made
  std::vector<std::function<void(const std::string&, const std::string&)>> image_waiting;  // fetches waiting for it
  int image_fetching = 0;   // fetches through it not yet finished
  uint64_t image_uses = 0;  // fetches through it so far: a later one stops an idle close asked before it
  void image_fetch_done();
  void close_idle_image_page(uint64_t uses);
  // The DevTools endpoint; null without a debugging port. Created and
  // dropped on the UI thread; its own thread calls page_targets.
  std::unique_ptr<devtools::Server> devtools;

  // A private window's pages run in an off-the-record context of Chromium's
  // own, whose cookies, storage and cache live in Chromium's memory only and
  // end with its processes. Empty for a profile's window (Chromium's default
  // context, kept in the profile's folder). Set on the reader thread once
  // Chromium made it, before on_context_initialized, never changed after.
  std::string browser_context() const;
  // `params` of a command that takes a context, given the pages' one.
  Json in_context(Json params) const;
  mutable std::mutex context_mu;  // guards private_context; any thread
  std::string private_context;

  // Any thread: the reader's pump requests read it.
  std::mutex handler_mu;  // guards process_handler
  cef_browser_process_handler_t* process_handler = nullptr;

  // Reader thread only.
  std::map<std::string, std::pair<std::string, std::string>> downloads;  // guid -> url, name

  std::mutex frame_mu;  // guards frame_sessions, frame_worlds, worker_sessions; any thread
  std::map<std::string, FrameSession> frame_sessions;  // by session id
  // Frames that live in a frame session: that session and the frame's main
  // world there (0 while none is known), by frame id.
  struct FrameWorld {
    std::string session;
    int context = 0;
  };
  std::map<std::string, FrameWorld> frame_worlds;
  std::map<std::string, WorkerSession> worker_sessions;      // by session id
  std::map<std::pair<std::string, int>, WorldFacts> worlds;  // (session, context id) of main worlds

  std::mutex popup_mu;  // guards open_requests, paused_popups, discarding; any thread
  std::map<std::string, std::deque<OpenRequest>> open_requests;  // by opener target id
  std::map<std::string, std::deque<PausedPopup>> paused_popups;  // by opener target id
  std::map<std::string, std::string> discarding;                 // session -> target of a refused window

  // The target list listens while a view is open or was asked for within
  // kListAskLife (the view's lookup and creation).
  static constexpr auto kListAskLife = std::chrono::seconds(20);
  std::mutex list_mu;  // guards list_asks, list_asked_at, open_relays; any thread
  int list_asks = 0;   // views asked for that have not opened a relay yet
  Clock::time_point list_asked_at{};
  int open_relays = 0;

  // ------------------------- unpacked extensions (chromium_extensions.cpp)

  // One folder the engine asked for and what Chromium made of it.
  struct ExtensionOutcome {
    std::string folder;
    int state = -1;    // -1 not known yet, 0 not loaded, 1 loaded
    std::string text;  // the id Chromium runs it under, or its words why not
  };
  std::mutex extensions_mu;                          // guards extension_outcomes; the reader thread and the UI thread
  std::vector<ExtensionOutcome> extension_outcomes;  // sized before Chromium starts
  std::atomic<unsigned> extension_outcomes_version{0};
  std::string extension_text_ui;  // UI thread: the text last handed out
  // The context is announced once Chromium has answered its first command
  // and the folders are loaded (or the wait for them is over).
  std::atomic<bool> version_known{false}, extensions_settled{false}, context_announced{false};
  // Reader thread (or the caller's, once Chromium has gone): loads folder
  // `index` and the ones after it one at a time, then asks which ones
  // Chromium runs from which folder; `done` after that.
  void load_extensions(std::size_t index, std::function<void()> done);
  void check_loaded_extensions(std::function<void()> done);

  std::mutex relay_mu;                                   // guards relays; any thread
  std::map<std::string, std::shared_ptr<Relay>> relays;  // by session and child session

  // ------------------------------------------- the pipe (chromium_backend.cpp)

  // Any thread: queues one command; `on_reply` runs on the reader thread
  // (or on the caller's, at once, when Chromium has gone).
  void send(const std::string& method, Json params, const std::string& session,
            std::function<void(const Json&)> on_reply = nullptr);
  // Just after a new document commits, the page's handler may still be on
  // the old one and refuses commands ("Not attached to an active page"):
  // navigations, reloads and history steps go this way so none is lost;
  // they are asked again shortly, a bounded number of times.
  void send_to_page(const std::string& method, Json params, const std::string& session, int attempts = 40);
  // Waits for the reply (never from the reader thread); null on time-out.
  Json call(const std::string& method, Json params, const std::string& session, int timeout_ms = 10000);
  void write_loop();
  void read_loop();
  void pump_soon();
  void post_ui(std::function<void()> task);  // any thread: runs inside do_message_loop_work
  void post_io(std::function<void()> task);  // any thread: runs on the reader thread
  void after(std::chrono::milliseconds delay, std::function<void()> task);
  // Any thread: `task` runs on the "cef-work" thread (picture decoding, PDF
  // files), so neither the reader nor the UI thread does slow work.
  void post_work(std::function<void()> task);
  void work_loop();
  void timer_loop();
  void handle_message(const Json& msg);
  // Reader thread: routes one event to the file of its concern.
  void handle_event(const std::string& method, const Json& params, const std::string& session);
  std::shared_ptr<Tab> tab_of_session(const std::string& session);
  std::shared_ptr<Tab> tab_of_target(const std::string& target);

  // ------------------------------------------- handler helpers

  cef_browser_t* browser_arg(const Tab& tab) { return browser_of(tab); }
  // The engine's handler of one kind for the tab, with references of our
  // own; nothing once the tab is closed. Any thread.
  template <auto Getter, class F>
  void with_handler(const std::shared_ptr<Tab>& tab, F&& f) {
    cef_client_t* client;
    {
      std::lock_guard lock(tab->mu);
      if (tab->closed || !tab->client) return;
      client = add_ref(tab->client);
    }
    call_client_handler<Getter>(client, std::forward<F>(f));
  }
  // A new reference to the tab's client, or null once it is closed.
  cef_client_t* client_of(const Tab& tab) {
    std::lock_guard lock(tab.mu);
    return tab.closed ? nullptr : add_ref(tab.client);
  }
  double zoom_factor(const std::shared_ptr<Tab>& tab) {
    std::lock_guard lock(tab->mu);
    return std::pow(1.2, tab->zoom_level);
  }

  // ------------------------------------------- browser objects (chromium_browser.cpp)

  cef_frame_t* frame_arg(const std::shared_ptr<Tab>& tab, bool main = true, const std::string& url = {});
  cef_frame_t* frame_of(const std::shared_ptr<Tab>& tab, const std::string& frame_id);
  cef_frame_t* request_frame(const std::shared_ptr<Tab>& tab, bool main, const std::string& frame_id,
                             const std::string& url);

  // ------------------------------------------- targets and sessions (chromium_targets.cpp)

  // Reader thread: Target.* events; true when handled.
  bool target_event(const std::string& method, const Json& params, const std::string& session);
  // UI thread: a new page target for the engine's client, set up and ready.
  cef_browser_t* create_tab(cef_client_t* client, const std::string& url);
  void prepare_target(const std::shared_ptr<Tab>& tab);
  static std::vector<std::pair<const char*, Json>> script_steps();
  void inject_scripts(const std::string& session, const std::string& frame_id);
  void finish_close(const std::shared_ptr<Tab>& tab);
  void release_retired(const std::shared_ptr<Tab>& tab);
  std::optional<FrameSession> frame_session(const std::string& session);
  std::shared_ptr<Tab> owner_of_session(const std::string& session);
  std::string owner_target(const std::string& target);
  void attach_frame(const std::string& parent, const Json& params);
  bool detach_frame(const std::string& session);
  void attach_worker(const std::string& parent, const Json& params, std::shared_ptr<Tab> owner = nullptr);
  std::shared_ptr<Tab> tab_of_origin(const std::string& url);
  bool detach_worker(const std::string& session);
  void run_after(const std::string& sid, const std::vector<std::pair<const char*, Json>>& steps);
  std::optional<WorkerSession> worker_session(const std::string& session);
  std::shared_ptr<Tab> frame_event(const std::string& method, const Json& params, const std::string& session);
  void frame_offset(const std::string& session, std::function<void(double, double)> done);
  FrameWorld frame_world(const std::shared_ptr<Tab>& tab, const std::string& frame_id);
  // Any thread: main worlds as Runtime.executionContext* events tell of them.
  void note_world(const std::string& session, const Json& context);
  void forget_worlds(const std::string& session, std::optional<int> context);
  std::optional<WorldFacts> world_facts(const std::string& session, int context);

  // ------------------------------------------- pages: loads, history, console (chromium_pages.cpp)

  // Reader thread: the frame tree and Page/Runtime events of a page's session.
  void page_event(const std::shared_ptr<Tab>& tab, const std::string& method, const Json& params);
  // UI thread: the same events as the engine hears them.
  void ui_event(const std::shared_ptr<Tab>& tab, const std::string& method, const Json& params);
  void title_change(const std::shared_ptr<Tab>& tab, const std::string& title, bool from_page);
  void refresh_history(const std::shared_ptr<Tab>& tab);
  void navigate(const std::shared_ptr<Tab>& tab, const std::string& url, cef_transition_type_t transition,
                const std::string& frame_id = {});
  void evaluate(const std::shared_ptr<Tab>& tab, const std::string& code);
  void evaluate_in_frame(const std::shared_ptr<Tab>& tab, const std::string& frame_id, const std::string& code);
  void page_navigation(const std::shared_ptr<Tab>& tab, const std::string& url, bool gesture);
  void dialog_opening(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session);
  void dialog_closed(const std::shared_ptr<Tab>& tab);
  // UI thread: asks on_before_browse about an address interception never sees; true to cancel.
  bool refuse_local_navigation(const std::shared_ptr<Tab>& tab, const std::string& url,
                               cef_transition_type_t transition, bool gesture);

  // ------------------------------------------- frame delivery (chromium_screencast.cpp)

  bool windowed() const { return window_frames != nullptr; }
  // Windows on the private display (chromium_windows.cpp).
  int take_column();
  void give_column(int column);
  void watch_window(const std::shared_ptr<Tab>& tab);
  void measure_popup_bars(const std::shared_ptr<Tab>& tab, int attempt);
  void measure_window_bars(const std::shared_ptr<Tab>& tab);
  void place_window(const std::shared_ptr<Tab>& tab, int device_w, int device_h);
  void window_picture(const std::shared_ptr<Tab>& tab, WindowPicture&& picture);
  // The page tabs' shared window (chromium_shared_window.cpp).
  bool share_window(cef_client_t* client, const std::string& url);
  void note_popup_address(const std::string& url);
  bool join_shared_window(const std::shared_ptr<Tab>& tab, Json target);
  void make_first_window();
  std::optional<FirstWindow> take_first_window();
  void watch_shared_window(const std::shared_ptr<Tab>& tab);
  void leave_shared_window(const std::shared_ptr<Tab>& tab);
  void shared_visibility(const std::shared_ptr<Tab>& tab);
  void settle_shared_window();
  void cast_beside_front();
  // Any thread: the tab's pictures wait (a dialog of Chromium's, a paused
  // pop-up) until let go; holds count.
  void hold_pictures(const std::shared_ptr<Tab>& tab, bool held);
  void apply_shared_hold();
  void shared_picture(WindowPicture&& picture);
  // The front tab's mark (chromium_front_mark.cpp), under shared_mu.
  void draw_front_mark(const std::string& session, uint32_t colour, std::function<void()> drawn = nullptr);
  void take_off_front_mark(const std::string& session);
  void keep_front_mark(int column, uint64_t turn, std::chrono::milliseconds wait);
  void mark_new_document(const std::shared_ptr<Tab>& tab);
  std::string shared_front_target(int window_id);
  // Any thread: the newest picture (in pending_frame) is painted in the UI thread.
  void paint_pending(const std::shared_ptr<Tab>& tab);

  void apply_metrics(const std::shared_ptr<Tab>& tab);
  void query_view(const std::shared_ptr<Tab>& tab);
  void start_screencast(const std::shared_ptr<Tab>& tab);
  void stop_screencast(const std::shared_ptr<Tab>& tab);
  void capture(const std::shared_ptr<Tab>& tab);
  void post_metrics(const std::shared_ptr<Tab>& tab, Json params);
  void send_metrics(const std::shared_ptr<Tab>& tab, Json params);
  void shot_done(const std::shared_ptr<Tab>& tab, const Json& reply, uint64_t seq);
  void deliver_frame(const std::shared_ptr<Tab>& tab, const std::string& base64, const Json* metadata);
  void decode_frame(const std::shared_ptr<Tab>& tab, const std::string& base64, const Json* metadata, int css_w,
                    int css_h, double css_dsf, uint64_t seq, uint64_t hash);
  void sharpen_when_still(const std::shared_ptr<Tab>& tab, uint64_t count);
  void screencast_frame(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session);

  // ------------------------------------------- input (chromium_input.cpp)

  std::string focused_frame(const std::shared_ptr<Tab>& tab);
  // UI thread: one Input.dispatchMouseEvent, held while the tab's window
  // shows a document not parsed yet (at most 1 s).
  void send_input(const std::shared_ptr<Tab>& tab, const char* method, Json params, bool pointer);
  // Any thread: what was held goes out.
  void release_input(const std::shared_ptr<Tab>& tab);
  void edit_command(const std::shared_ptr<Tab>& tab, const std::string& command);

  // ------------------------------------------- requests and logins (chromium_requests.cpp)

  // Reader thread: Fetch, Network and Security events of a tab's session; true when handled.
  bool request_event(const std::shared_ptr<Tab>& tab, const std::string& method, const Json& params,
                     const std::string& session);
  void request_paused(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session);
  void resource_stage(const std::shared_ptr<Tab>& tab, const Json& params, CRequest* request, bool main_frame,
                      bool is_navigation, PendingFetch carried, const std::string& session);
  void response_stage(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session);
  void continue_request(const std::string& session, const std::string& request_id, CRequest* request);
  void auth_required(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session);
  void certificate_error(const std::shared_ptr<Tab>& tab, const Json& params, std::vector<std::vector<uint8_t>> chain);
  void protocol_execution(const std::shared_ptr<Tab>& tab, const Json& params);
  void refuse_redirect(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& target,
                       const std::string& session);
  void load_finished(const std::shared_ptr<Tab>& tab, const std::string& method, const Json& params);
  void document_failed(const std::shared_ptr<Tab>& tab, const Json& params);
  void fetch_certificate(const std::shared_ptr<Tab>& tab, const std::string& url);
  // Any thread: the chain the server of `url` presents, read by a throwaway
  // page (chromium_certificate_probe.cpp); empty when it cannot be read.
  void probe_certificate(const std::string& url, std::function<void(std::vector<std::vector<uint8_t>>)> done);
  // Probes under way by origin, with everyone waiting for each: a page of
  // many requests to one such server starts one. Any thread, under probe_mu.
  std::mutex probe_mu;
  std::map<std::string, std::vector<std::function<void(std::vector<std::vector<uint8_t>>)>>> probes;

  // ------------------------------------------- the page script's reports (chromium_page_script.cpp)

  // UI thread.
  void shim_event(const std::shared_ptr<Tab>& tab, const std::string& method, const Json& params);
  void binding_called(const std::shared_ptr<Tab>& tab, const Json& params, const std::string& session = {});
  void permission_report(const std::shared_ptr<Tab>& tab, const Json& report, int context, const std::string& session);
  void menu_report(const std::shared_ptr<Tab>& tab, const Json& report);
  void hover_report(const std::shared_ptr<Tab>& tab, const Json& report);
  void popup_report(const std::shared_ptr<Tab>& tab, const Json& report);
  void paint_popup(const std::shared_ptr<Tab>& tab, const Frame& frame);
  void dismiss_prompts(const std::shared_ptr<Tab>& tab, std::optional<int> context, const std::string& session = {});
  // The main document went: its permission answers and grants go with it.
  void forget_permission_answers(const std::shared_ptr<Tab>& tab);
  void set_progress(const std::shared_ptr<Tab>& tab, double progress);
  void run_menu_command(const std::shared_ptr<Tab>& tab, int id);

  // ------------------------------------------- pop-ups (chromium_popups.cpp)

  // Reader thread: Page.windowOpen of a tab's session.
  void window_open(const std::shared_ptr<Tab>& tab, const Json& params);
  // Reader thread: a request of a refused window's; true when it was one.
  bool discarded_request(const Json& params, const std::string& session);
  // Reader thread: a new page target attached paused; true when a page of ours opened it.
  bool paused_popup(const Json& params, const std::string& session);
  void pair_popups(const std::string& opener);
  void decide_popup(const std::shared_ptr<Tab>& opener, const OpenRequest& request, const PausedPopup& popup);
  bool adopt_popup(const PausedPopup& popup, cef_client_t* client);
  // UI thread: the page script made no window for an address of a scheme
  // Chromium does not load; the engine is asked as for any window.
  void unloaded_window(const std::shared_ptr<Tab>& tab, const Json& report, int context, const std::string& session);
  void discard_popup(const PausedPopup& popup, const std::string& url);
  // UI thread: asks on_before_popup; true when the window is cancelled. The
  // client the handler leaves in `client` belongs to the caller.
  bool ask_before_popup(const std::shared_ptr<Tab>& tab, cef_frame_t* frame, int popup_id, const std::string& url,
                        const std::string& name, cef_window_open_disposition_t disposition, bool gesture,
                        const cef_popup_features_t& features, cef_client_t*& client);

  // ------------------------------------------- the DevTools relay (chromium_relay.cpp)

  std::vector<devtools::PageTarget> page_targets();
  bool open_devtools_list();  // UI thread
  void relay_opened();        // UI thread
  void relay_closed();        // any thread
  void check_list();          // UI thread: closes the list when nothing needs it
  void relay_attached(const std::shared_ptr<Relay>& relay, const std::string& session);
  std::string open_relay(const std::shared_ptr<Tab>& view, const std::string& url);
  void close_relay(const std::shared_ptr<Tab>& view);
  void end_relay(const std::shared_ptr<Relay>& relay, bool detach);
  void from_front_end(const std::shared_ptr<Relay>& relay, const std::string& text);
  bool to_front_end(const Json& msg);
  bool front_end_link(const Json& info);

  // ------------------------------------------- downloads (chromium_downloads.cpp)

  // Reader thread: Browser.download* events; true when handled.
  bool download_event(const std::string& method, const Json& params);
  std::shared_ptr<Tab> tab_of_frame(const std::string& frame_id);

  // ------------------------------------------- images for the browser (chromium_image_fetch.cpp)

  void download_image(const std::shared_ptr<Tab>& tab, const std::string& url, bool is_favicon, uint32_t max_size,
                      bool bypass_cache, cef_download_image_callback_t* callback);
  void fetch_image(const std::string& session, const std::string& frame_id, const std::string& url, bool is_favicon,
                   bool bypass_cache, std::function<void(int, std::optional<std::vector<uint8_t>>)> finish);
};

// The global cookie manager over this Chromium (chromium_cookies.cpp).
cef_cookie_manager_t* new_cookie_manager(std::weak_ptr<Core> core);

}  // namespace kelvarin::cef::chromium
