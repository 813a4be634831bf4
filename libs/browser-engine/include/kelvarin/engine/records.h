// The engine's three records (Engine, EngineShared, PageView), the event
// record with its 27 kinds and the event queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kelvarin/base/spin_lock.h"
#include "kelvarin/base/url.h"
#include "kelvarin/cef/cef_capi.h"
#include "kelvarin/core/settings.h"
#include "kelvarin/engine/cef_binding.h"
#include "kelvarin/engine/secret_text.h"
#include "kelvarin/engine/stability_log.h"
#include "kelvarin/privacy/request_stats.h"
#include "kelvarin/shield/warning_level.h"

namespace kelvarin::engine {

using privacy::PrivacyPolicy;
using SteadyTime = std::chrono::steady_clock::time_point;

// Browser keys. A page tab is kept under its tab id; the auxiliary bits mark
// everything else.
inline constexpr uint64_t kDevToolsBit = 1ull << 62;
inline constexpr uint64_t kExtensionPopupKey = 1ull << 61;
inline constexpr uint64_t kPopupWindowBit = 1ull << 60;
inline constexpr uint64_t kAuxiliaryBits = kDevToolsBit | kExtensionPopupKey | kPopupWindowBit;

constexpr uint64_t devtools_key(uint64_t tab) { return tab | kDevToolsBit; }
constexpr uint64_t popup_window_key(uint64_t counter) { return counter | kPopupWindowBit; }
constexpr bool is_auxiliary_key(uint64_t key) { return (key & kAuxiliaryBits) != 0; }
constexpr uint64_t devtools_base_tab(uint64_t key) { return key & ~kDevToolsBit; }
constexpr uint64_t base_id(uint64_t key) { return key & ~kAuxiliaryBits; }

// Counters of one page load, for the site panel.
using PageRequestStats = privacy::PageRequestStats;

// ---- events, in kind order ----
struct EngineStopped {
  friend bool operator==(const EngineStopped&, const EngineStopped&) = default;
};
struct AddressChanged {
  uint64_t tab = 0;
  std::string address;
  friend bool operator==(const AddressChanged&, const AddressChanged&) = default;
};
struct TitleChanged {
  uint64_t tab = 0;
  std::string title;
  friend bool operator==(const TitleChanged&, const TitleChanged&) = default;
};
struct LoadingStarted {
  uint64_t tab = 0;
  bool main_frame = false;
  // With main_frame: the document that has just committed (its serial).
  uint64_t document = 0;
  friend bool operator==(const LoadingStarted&, const LoadingStarted&) = default;
};
struct LoadingFinished {
  uint64_t tab = 0;
  friend bool operator==(const LoadingFinished&, const LoadingFinished&) = default;
};
struct PageCrashed {
  uint64_t tab = 0;
  friend bool operator==(const PageCrashed&, const PageCrashed&) = default;
};
struct FaviconLoaded {
  uint64_t tab = 0;
  std::vector<uint8_t> pixels;  // 4 bytes a pixel
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const FaviconLoaded&, const FaviconLoaded&) = default;
};
struct DownloadHandoff {
  uint64_t tab = 0;
  std::string address;
  std::string referrer;
  std::optional<std::string> suggested_name;
  std::string user_agent;
  std::optional<std::string> cookies;  // "name=value" joined with "; "
  // The lower-case host the cookies belong to; the download sends them
  // there only (never after a redirect to another host). Absent without cookies.
  std::optional<std::string> cookie_host = std::nullopt;
  friend bool operator==(const DownloadHandoff&, const DownloadHandoff&) = default;
};
struct PermissionRequested {
  uint64_t tab = 0;
  std::string origin;
  std::vector<uint8_t> kinds;  // 0 camera, 1 microphone, 2 location, 3 notifications, 4 clipboard
  uint64_t request_id = 0;
  friend bool operator==(const PermissionRequested&, const PermissionRequested&) = default;
};
struct PermissionDismissed {
  uint64_t request_id = 0;
  friend bool operator==(const PermissionDismissed&, const PermissionDismissed&) = default;
};
// A page's own dialog, waiting for the user's answer (reply_page_dialog).
struct PageDialogRequested {
  uint64_t tab = 0;
  uint8_t kind = 0;    // 0 alert, 1 confirm, 2 prompt, 3 the leave-page question
  std::string origin;  // of the page that asks; empty when not known
  std::string message;
  std::string default_text;  // a prompt's
  uint64_t request_id = 0;   // shares the permission requests' ids
  friend bool operator==(const PageDialogRequested&, const PageDialogRequested&) = default;
};
struct PopupSizeReported {
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const PopupSizeReported&, const PopupSizeReported&) = default;
};
struct NewTabRequested {
  std::string address;
  friend bool operator==(const NewTabRequested&, const NewTabRequested&) = default;
};
struct DevToolsDockRequested {
  uint64_t tab = 0;
  std::string side;  // "left", "right", "undock"
  friend bool operator==(const DevToolsDockRequested&, const DevToolsDockRequested&) = default;
};
struct TextSelected {
  uint64_t tab = 0;
  std::string text;
  int32_t x = 0;
  int32_t y = 0;
  uint64_t document = 0;  // the page document it came from (0: none known)
  friend bool operator==(const TextSelected&, const TextSelected&) = default;
};
struct VideoFailed {
  uint64_t tab = 0;
  std::string address;
  uint64_t document = 0;  // the page document it came from (0: none known)
  friend bool operator==(const VideoFailed&, const VideoFailed&) = default;
};
struct PageDangerFound {
  uint64_t tab = 0;
  std::string verdict;
  std::vector<std::string> reasons;
  shield::WarningLevel level = shield::WarningLevel::None;  // Warning or Danger
  uint64_t document = 0;                                    // the page document it came from (0: none known)
  friend bool operator==(const PageDangerFound&, const PageDangerFound&) = default;
};
struct AdultContentFound {
  uint64_t tab = 0;
  std::vector<std::string> matches;
  uint64_t document = 0;  // the page document it came from (0: none known)
  friend bool operator==(const AdultContentFound&, const AdultContentFound&) = default;
};
struct BlockNotice {
  std::string text;  // the host, empty when it has none
  std::string kind;  // the Shield's reason, or "pop-up"
  uint64_t tab = 0;
  uint64_t document = 0;  // the page document it came from (0: none known)
  friend bool operator==(const BlockNotice&, const BlockNotice&) = default;
};
struct PopupWindowRequested {
  std::string address;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const PopupWindowRequested&, const PopupWindowRequested&) = default;
};
struct OpenInPlayer {
  uint64_t tab = 0;
  std::string address;
  friend bool operator==(const OpenInPlayer&, const OpenInPlayer&) = default;
};
struct OpenInPdfViewer {
  uint64_t tab = 0;
  std::string address;
  friend bool operator==(const OpenInPdfViewer&, const OpenInPdfViewer&) = default;
};
struct PopupBlocked {
  uint64_t tab = 0;
  std::string address;
  uint64_t document = 0;  // the page document it came from (0: none known)
  friend bool operator==(const PopupBlocked&, const PopupBlocked&) = default;
};
struct PdfSaved {
  std::string path;
  bool success = false;
  friend bool operator==(const PdfSaved&, const PdfSaved&) = default;
};
struct PasswordFormSeen {
  uint64_t tab = 0;
  bool present = false;
  uint64_t document = 0;  // the page document it came from (0: none known)
  friend bool operator==(const PasswordFormSeen&, const PasswordFormSeen&) = default;
};
struct PasswordSubmitted {
  uint64_t tab = 0;
  std::string username;
  SecretText password;    // wiped wherever the event is dropped or freed
  uint64_t document = 0;  // the page document it came from (0: none known)
  friend bool operator==(const PasswordSubmitted&, const PasswordSubmitted&) = default;
};
struct ContextMenuRequested {
  uint64_t tab = 0;
  int32_t x = 0;
  int32_t y = 0;
  std::optional<std::string> link;
  std::optional<std::string> image;
  std::string selection;
  bool editable = false;
  friend bool operator==(const ContextMenuRequested&, const ContextMenuRequested&) = default;
};
struct RequestBlocked {
  uint64_t tab = 0;
  std::string address;
  std::string reason;
  friend bool operator==(const RequestBlocked&, const RequestBlocked&) = default;
};

using EngineEvent =
    std::variant<EngineStopped, AddressChanged, TitleChanged, LoadingStarted, LoadingFinished, PageCrashed,
                 FaviconLoaded, DownloadHandoff, PermissionRequested, PermissionDismissed, PopupSizeReported,
                 NewTabRequested, DevToolsDockRequested, TextSelected, VideoFailed, PageDangerFound, AdultContentFound,
                 BlockNotice, PopupWindowRequested, OpenInPlayer, OpenInPdfViewer, PopupBlocked, PdfSaved,
                 PasswordFormSeen, PasswordSubmitted, ContextMenuRequested, RequestBlocked, PageDialogRequested>;

// The kind's name, as the stability log writes it.
std::string_view event_kind_name(const EngineEvent& event);
// The tab of a kind that forget_tab removes by tab; absent for the others.
std::optional<uint64_t> forgettable_tab(const EngineEvent& event);

// The code of a process-crashed report that means the engine's process
// itself has gone (every browser with it), not one page's renderer.
inline constexpr int kEngineGoneCode = -1;

inline constexpr size_t kEventQueueLimit = 256;
// Past this, even events that carry data or wait for an answer give way
// (the oldest first); each is answered or logged.
inline constexpr size_t kEventQueueHardLimit = 1024;

// Asks the window for a frame after `delay` (zero: at once). Any thread.
using RepaintRequest = std::function<void(std::chrono::nanoseconds delay)>;

// One document request of a page, as Chromium sent it.
struct DocumentRequest {
  std::string referrer;   // the Referer, by the page's referrer policy
  std::string initiator;  // the origin of the document that asked; empty: not known
  bool main_frame = false;
};

struct PendingDownload {
  std::string address;
  std::vector<std::string> cookies;
  std::optional<std::string> suggested_name;
  std::string referrer;
  SteadyTime created;
  uint64_t tab = 0;
  bool complete = false;
  // Chromium's cookie rules for the request: SameSite=Strict and Lax
  // cookies go only when the document that asked is of the address's site
  // (and, in a frame, so is the tab's page); else only SameSite=None ones,
  // and only while third-party cookies are allowed.
  bool same_site = false;
  // The download is a frame's, and the tab's page is of another site.
  bool third_party = false;
  bool third_party_blocked = false;
};

// What a generated page may ask for once: `kind` "trust" or "allow", for
// `host` only; `certificate` is the SHA-256 of the certificate the warning
// was shown for (empty for "allow").
struct TrustedPageGrant {
  uint64_t tab = 0;
  std::string kind;
  std::string host;
  std::string certificate;
  friend bool operator==(const TrustedPageGrant&, const TrustedPageGrant&) = default;
};
// The request policy in one word: the UI thread stores it every frame and
// CEF's IO thread reads it for every request a page makes, neither waiting
// for the other. A store counts from the next load on any thread.
class PolicySlot {
 public:
  PolicySlot() = default;
  PolicySlot(const PolicySlot&) = delete;
  PolicySlot& operator=(const PrivacyPolicy& policy) {
    bits_.store(pack(policy), std::memory_order_release);
    return *this;
  }
  PrivacyPolicy load() const {
    const uint64_t bits = bits_.load(std::memory_order_acquire);
    PrivacyPolicy policy;
    std::memcpy(static_cast<void*>(&policy), &bits, sizeof policy);
    return policy;
  }

 private:
  static_assert(std::is_trivially_copyable_v<PrivacyPolicy> && sizeof(PrivacyPolicy) <= sizeof(uint64_t),
                "the policy must stay a handful of switches to fit one word");
  static uint64_t pack(const PrivacyPolicy& policy) {
    uint64_t bits = 0;
    std::memcpy(&bits, &policy, sizeof policy);
    return bits;
  }
  std::atomic<uint64_t> bits_{pack(PrivacyPolicy{})};
};

// Shared by the Engine and every handler object; callbacks may use it from
// CEF's UI and IO threads.
struct EngineShared {
  std::shared_ptr<StabilityLog> log;
  RepaintRequest repaint;

  std::mutex crashed_mutex;  // guards crashed_tabs
  std::set<uint64_t> crashed_tabs;
  // Guards request_stats; taken for every request a page makes (IO
  // thread), for a moment by the UI thread.
  base::SpinLock stats_mutex;
  std::map<uint64_t, PageRequestStats> request_stats;
  std::mutex events_mutex;  // guards events
  std::deque<EngineEvent> events;
  std::mutex frames_mutex;  // guards fresh_frames
  std::set<uint64_t> fresh_frames;
  std::mutex deferred_mutex;  // guards deferred_loads
  std::vector<std::pair<uint64_t, std::string>> deferred_loads;
  std::mutex downloads_mutex;  // guards pending_downloads
  std::map<uint64_t, PendingDownload> pending_downloads;
  std::atomic<uint64_t> next_download_key{0};
  std::atomic<uint64_t> live_browsers{0};
  std::mutex exceptions_mutex;  // guards certificate_exceptions
  std::set<std::string> certificate_exceptions;
  // The last certificate each tab refused: (host, SHA-256 hex). Guarded by
  // exceptions_mutex; UI thread.
  std::map<uint64_t, std::pair<std::string, std::string>> refused_certificates;
  std::mutex tokens_mutex;  // guards page_tokens (token text to what it grants)
  std::map<std::string, TrustedPageGrant> page_tokens;
  // Written by the UI thread (each frame) and at the engine's start, read
  // by every thread; no lock.
  PolicySlot privacy;
  std::atomic<bool> context_ready{false};
  // The engine's process has gone; EngineStopped was queued. Any thread.
  std::atomic<bool> engine_stopped{false};
  // Whether element-hiding styles from the filter lists go into pages.
  std::mutex cosmetic_mutex;  // guards cosmetic_filters
  bool cosmetic_filters = false;
  // Permission requests whose events the full queue gave up; the UI thread
  // denies them at the next drain.
  std::mutex dropped_mutex;  // guards dropped_permission_requests
  std::vector<uint64_t> dropped_permission_requests;

  void request_repaint(std::chrono::nanoseconds delay = std::chrono::nanoseconds(0)) const {
    if (repaint) repaint(delay);
  }
};

struct PopupWidget {
  std::vector<uint8_t> pixels;  // RGBA, turned from CEF's BGRA as they were copied
  int32_t width = 0;
  int32_t height = 0;
  int32_t rect_x = 0;
  int32_t rect_y = 0;
  int32_t rect_width = 0;
  int32_t rect_height = 0;
  bool visible = false;
};

// The part of a view's frame painted over since the frame was last read
// back: the box around the paints' dirty rectangles, or all of it.
struct PaintedPart {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // nothing while x1 <= x0 or y1 <= y0
  bool whole = true;
};

struct ViewFrame {
  // RGBA, rows packed: the paint turns CEF's BGRA as it copies, so the
  // read-back lends the window these very bytes. Reused between paints.
  std::vector<uint8_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
  PaintedPart painted;
  // The pixels are lent out (they changed places with the reader's buffer)
  // until given back; a paint meanwhile writes a new frame and ends the loan.
  bool lent = false;
};

// A value no page address had before in this process.
uint64_t next_address_stamp();
// A serial no page document had before in this process; later documents
// get larger ones, whichever view or engine they belong to.
uint64_t next_document_serial();

// One windowless browser's view, shared with its handler objects.
struct PageView {
  explicit PageView(uint64_t key) : tab_id(key) {}

  std::mutex address_mutex;  // guards address
  // Written only through set_page_address once the view is shared (UI
  // thread: the main frame's address reports; tests and benchmarks), which
  // gives `address_stamp` a new process-wide value under the lock; read
  // under the lock anywhere. A thread that keeps a copy of the address
  // (the request body on CEF's IO thread) reads the stamp without the lock
  // and copies again only when it moved.
  std::optional<base::Url> address;
  std::atomic<uint64_t> address_stamp{next_address_stamp()};
  std::mutex pending_mutex;  // guards pending_address
  std::optional<std::string> pending_address;
  std::mutex geometry_mutex;  // guards view_width, view_height, scale
  int32_t view_width = 1000;
  int32_t view_height = 700;
  float scale = 1.0f;
  std::mutex frame_mutex;  // guards frame
  ViewFrame frame;
  const uint64_t tab_id;   // the browser's key
  std::mutex popup_mutex;  // guards popup
  PopupWidget popup;
  std::atomic<bool> closed{false};
  // The tab's current main document: the token its page agent's reports
  // carry (made anew at each main-frame load start, so a document being
  // left cannot report about the next one), its serial, which every event
  // born of the page carries so the window can tell which document spoke,
  // and whether it has opened the player. Guarded by document_mutex; UI
  // thread.
  std::mutex document_mutex;
  std::string document_token;
  uint64_t document_serial = next_document_serial();
  bool opened_player = false;
  // Steady-clock nanoseconds of the user's last press or key in this page,
  // 0 before any: what a report that opens a tab needs, as pop-ups do.
  // Written by input forwarding, read by the console handler (UI thread).
  std::atomic<int64_t> last_input_ns{0};
  // What Chromium said of the page's recent document requests (its own
  // and its frames'), by address: a download of one of them is fetched
  // again with the same Referer, and its cookies follow the SameSite rules
  // for the document that asked. Written on CEF's IO thread, read on the UI
  // thread, under documents_mutex.
  std::mutex documents_mutex;
  std::map<std::string, DocumentRequest> document_requests;
};

// The view's page address from now on, for every thread's next request.
void set_page_address(PageView& view, std::optional<base::Url> address);

// The browser a DevTools view or extension popup's life-span handler
// stores. UI thread only; `in_use` catches re-entrant use.
struct CreatedCell {
  CreatedCell() = default;
  CreatedCell(const CreatedCell&) = delete;
  CreatedCell& operator=(const CreatedCell&) = delete;
  bool ready = false;
  CefPtr<cef_browser_t> browser;
  bool in_use = false;
};

// A one-shot answer from the DevTools lookup thread.
struct DevToolsTarget {
  std::mutex mutex;  // guards done, address
  bool done = false;
  std::optional<std::string> address;  // absent with done: the lookup failed
};

// RGBA rows of `width` x `height` pixels from (`x`, `y`) of a frame.
struct CoveredPixels {
  std::vector<uint8_t> pixels{};
  size_t x = 0, y = 0, width = 0, height = 0;
};

struct BrowserEntry {
  std::shared_ptr<PageView> view;
  CefPtr<cef_browser_t> browser;
  int32_t applied_width = 1000;
  int32_t applied_height = 700;
  float applied_scale = 1.0f;
  // What the pop-up widget covered in the frame last lent out, put back
  // when it is given back, and where it was drawn in the frame read back
  // before (a widget gone or moved changes those pixels). UI thread.
  CoveredPixels beneath_popup{};
  CoveredPixels popup_before{};
};

struct PendingDevToolsView {
  std::shared_ptr<DevToolsTarget> target;
  std::shared_ptr<PageView> view;
  std::shared_ptr<CreatedCell> created;
};

struct LastClick {
  SteadyTime time;
  float x = 0;
  float y = 0;
  int32_t count = 0;
};

// The UI thread's engine record; one per window while CEF runs.
struct Engine {
  SteadyTime started_at;
  std::shared_ptr<EngineShared> shared;
  std::optional<uint64_t> active_tab;
  // Tabs in the order they were last shown, the active one last; those
  // past the few whose pictures are kept have given theirs back.
  std::vector<uint64_t> shown_order;
  uint64_t rendered_frames = 0;
  uint64_t skipped_frame_copies = 0;
  std::map<uint64_t, SteadyTime> last_reload;
  std::map<uint64_t, BrowserEntry> browsers;
  std::map<uint64_t, PendingDevToolsView> pending_devtools;
  std::optional<LastClick> last_click;
  uint32_t held_buttons = 0;
  uint16_t devtools_port = 0;
  bool clear_cache_pending = false;
  // The profile's engine folder; a clear still pending at shutdown is kept
  // there for the next start. Absent for a private window.
  std::optional<std::filesystem::path> cache_folder;
  // The engine's name and version as it reported them at start
  // ("Chrome/120.0.6099.224"); empty when it said nothing.
  std::string product;
};

// Any thread. Coalesces title changes per tab. At 256 queued events one
// event gives way: one that a newer event of its tab supersedes, else the
// oldest page-state or notice event (logged). Events that carry data or
// wait for an answer give way only past the hard limit, oldest first; each
// is logged and a permission request is denied at the next drain. Then
// asks for a repaint.
void push_engine_event(EngineShared& shared, EngineEvent event);
// UI thread: every queued event, oldest first. Also denies the permission
// requests the queue had to give up.
std::vector<EngineEvent> drain_engine_events(Engine& engine);
bool is_tab_crashed(const Engine& engine, uint64_t tab);
// UI thread: closes the browser under `key` (forced), drops its entry and
// its fresh-frame mark.
void close_and_drop(Engine& engine, uint64_t key);
// UI thread: removes every trace of a tab (and its DevTools view).
void forget_tab(Engine& engine, uint64_t tab);

}  // namespace kelvarin::engine
