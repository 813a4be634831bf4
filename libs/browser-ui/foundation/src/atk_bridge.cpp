// The AT-SPI export of the window: an ATK object tree of our own (the
// application, its window frame, the controls the last frame described)
// served on the accessibility bus by the ATK bridge.
//
// ATK and GLib are not thread-safe: every object here is made, changed and
// asked only on the UI thread, inside begin_frame and end_frame, where the
// GLib main context is iterated. A watcher thread only polls the context's
// file descriptors while the window waits for input, and asks for a frame
// when a request has come in.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <atk-bridge.h>
#include <atk/atk.h>
#include <glib-object.h>
#include <glib.h>

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/focus_order.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::ui {
namespace {

// ---------------------------------------------------------------- objects

struct NodeData {
  // The toolkit identity that focus requests and presses are sent back with. It stays 0 for the
  // application and the window frame, which take neither.
  ImGuiID id = 0;
  bool application = false, frame = false;
  AccessRole role = AccessRole::Panel;
  std::string name;
  AccessState state;
  // The rectangle in window coordinates as last described. The application and the frame leave it
  // at zero, and get_extents uses the window's size for them instead.
  ImVec2 min, max;
  std::vector<AtkObject*> children;  // not owned: the bridge holds one reference per object
  std::string text;                  // a text entry's content
  int caret = 0;
};

// GObject allocates instances itself and runs no C++ constructors, so the strings and vectors live
// in a separately allocated NodeData. The AtkObject must stay the first member, because the casts
// between the two types rely on a shared address.
struct KelvarinAccessible {
  AtkObject parent;
  NodeData* data;
};
struct KelvarinAccessibleClass {
  AtkObjectClass parent_class;
};

// UI thread only: what the objects' callbacks need from the bridge.
struct BridgeView {
  // Null while no bridge runs; do_action then refuses a press.
  AccessRecorder* recorder = nullptr;
  // The window's position, added for screen coordinates. end_frame refreshes it before anything
  // else, even when the controls did not change.
  ImVec2 origin;
  ImVec2 window_size;
  bool active = false;
  AtkObject* root = nullptr;
};
BridgeView g_view;

GType kelvarin_accessible_get_type();
void kelvarin_accessible_component_init(AtkComponentIface* iface);
void kelvarin_accessible_action_init(AtkActionIface* iface);

// The macro finds the init and class_init functions by name, so their names must keep this prefix.
// Both interfaces go on the type, which means that the window and panels carry the action
// interface too; has_action makes them report zero actions.
G_DEFINE_TYPE_WITH_CODE(KelvarinAccessible, kelvarin_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, kelvarin_accessible_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, kelvarin_accessible_action_init))

NodeData& data_of(gpointer obj) { return *reinterpret_cast<KelvarinAccessible*>(obj)->data; }

void kelvarin_accessible_init(KelvarinAccessible* self) { self->data = new NodeData(); }

// Our data goes first and the parent's finalize runs last, because the parent class still needs
// the instance for its own cleanup.
void kelvarin_accessible_finalize(GObject* obj) {
  delete reinterpret_cast<KelvarinAccessible*>(obj)->data;
  G_OBJECT_CLASS(kelvarin_accessible_parent_class)->finalize(obj);
}

gint n_children(AtkObject* obj) { return static_cast<gint>(data_of(obj).children.size()); }

// The caller receives a reference of its own and must release it. An index outside the list gives
// null.
AtkObject* ref_child(AtkObject* obj, gint i) {
  auto& kids = data_of(obj).children;
  if (i < 0 || static_cast<std::size_t>(i) >= kids.size()) return nullptr;
  return ATK_OBJECT(g_object_ref(kids[static_cast<std::size_t>(i)]));
}

// Gives -1 when the parent is not one of our objects or no longer lists this one, for example
// after set_children has taken it out.
gint index_in_parent(AtkObject* obj) {
  AtkObject* parent = atk_object_get_parent(obj);
  if (!parent || !G_TYPE_CHECK_INSTANCE_TYPE(parent, kelvarin_accessible_get_type())) return -1;
  auto& kids = data_of(parent).children;
  auto it = std::find(kids.begin(), kids.end(), obj);
  return it == kids.end() ? -1 : static_cast<gint>(it - kids.begin());
}

bool interactive(AccessRole r) { return r != AccessRole::Panel && r != AccessRole::Page && r != AccessRole::Label; }

// Starts from the parent class's set and hands that reference to the caller. The application keeps
// just that set, and the frame gets its own short list. For a control the role decides what is
// possible and the state what is current: a checked toggle button gets CHECKABLE, CHECKED and
// PRESSED, while a checked check box gets no PRESSED.
AtkStateSet* ref_state_set(AtkObject* obj) {
  AtkStateSet* set = ATK_OBJECT_CLASS(kelvarin_accessible_parent_class)->ref_state_set(obj);
  const NodeData& d = data_of(obj);
  if (d.application) return set;
  atk_state_set_add_state(set, ATK_STATE_VISIBLE);
  atk_state_set_add_state(set, ATK_STATE_SHOWING);
  if (d.frame) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
    if (g_view.active) atk_state_set_add_state(set, ATK_STATE_ACTIVE);
    return set;
  }
  if (d.state.enabled) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  }
  if (interactive(d.role)) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  if (d.state.focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  if (d.role == AccessRole::CheckBox || d.role == AccessRole::ToggleButton)
    atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
  if (d.state.checked) atk_state_set_add_state(set, ATK_STATE_CHECKED);
  if (d.role == AccessRole::ToggleButton && d.state.checked) atk_state_set_add_state(set, ATK_STATE_PRESSED);
  if (d.role == AccessRole::PageTab || d.role == AccessRole::ListItem)
    atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
  if (d.state.selected) atk_state_set_add_state(set, ATK_STATE_SELECTED);
  if (d.role == AccessRole::TextEntry) {
    atk_state_set_add_state(set, ATK_STATE_EDITABLE);
    atk_state_set_add_state(set, ATK_STATE_SINGLE_LINE);
  }
  return set;
}

void kelvarin_accessible_class_init(KelvarinAccessibleClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = kelvarin_accessible_finalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = n_children;
  atk->ref_child = ref_child;
  atk->get_index_in_parent = index_in_parent;
  atk->ref_state_set = ref_state_set;
}

// Works out the rectangle from the window coordinates kept in NodeData. With the window at (100,
// 50) and a control at (20, 30), the screen answer is (120, 80) and the window answer (20, 30).
// Inside a panel at (10, 10) the parent answer is (10, 20).
void get_extents(AtkComponent* component, gint* x, gint* y, gint* w, gint* h, AtkCoordType coords) {
  const NodeData& d = data_of(component);
  ImVec2 min = d.min, max = d.max;
  if (d.application || d.frame) {
    min = ImVec2(0, 0);
    max = g_view.window_size;
  }
  ImVec2 shift(0, 0);
  if (coords == ATK_XY_SCREEN || d.frame || d.application) shift = g_view.origin;
  // A control directly under the frame keeps its window coordinates here, since the window's
  // corner is their zero point. The frame's own rectangle in NodeData is not filled in, so it is
  // not used for the shift.
  if (coords == ATK_XY_PARENT && !d.frame && !d.application) {
    AtkObject* parent = atk_object_get_parent(ATK_OBJECT(component));
    if (parent && G_TYPE_CHECK_INSTANCE_TYPE(parent, kelvarin_accessible_get_type()) && !data_of(parent).frame)
      shift = ImVec2(-data_of(parent).min.x, -data_of(parent).min.y);
  }
  if (x) *x = static_cast<gint>(min.x + shift.x);
  if (y) *y = static_cast<gint>(min.y + shift.y);
  if (w) *w = static_cast<gint>(max.x - min.x);
  if (h) *h = static_cast<gint>(max.y - min.y);
}

AtkLayer get_layer(AtkComponent*) { return ATK_LAYER_WIDGET; }

// Controls (not the application, the window, panels or the page) act and
// take the focus.
bool has_action(const NodeData& d) { return !d.application && !d.frame && interactive(d.role); }

// The control takes the keyboard focus when the next frame draws it.
gboolean grab_focus(AtkComponent* component) {
  const NodeData& d = data_of(component);
  if (!has_action(d) || !d.state.enabled) return FALSE;
  request_keyboard_focus(d.id);
  // The window may be asleep waiting for input. Without a repaint the request would sit there
  // until something else caused a frame.
  request_repaint();
  return TRUE;
}

void kelvarin_accessible_component_init(AtkComponentIface* iface) {
  iface->get_extents = get_extents;
  iface->get_layer = get_layer;
  iface->grab_focus = grab_focus;
}

gint n_actions(AtkAction* action) { return has_action(data_of(action)) ? 1 : 0; }

// Also serves as the range check for action_description: null means that there is no such action,
// either because the index is not 0 or because the object does not act.
const gchar* action_name(AtkAction* action, gint i) {
  const NodeData& d = data_of(action);
  if (i != 0 || !has_action(d)) return nullptr;
  return d.role == AccessRole::TextEntry ? "activate" : "click";
}

const gchar* action_description(AtkAction* action, gint i) {
  return action_name(action, i) ? "Does what a click does" : nullptr;
}

// The press lands with the control when the next frame draws it; the
// screen then acts as on a click.
gboolean do_action(AtkAction* action, gint i) {
  const NodeData& d = data_of(action);
  if (i != 0 || !has_action(d) || !d.state.enabled || !g_view.recorder) return FALSE;
  // This runs inside the bridge's begin_frame, before the recorder drops presses for controls the
  // last frame did not draw. A press on a control that has gone is therefore discarded there, and
  // one on a control still present waits for add to report it.
  g_view.recorder->press(d.id);
  request_repaint();
  return TRUE;
}

void kelvarin_accessible_action_init(AtkActionIface* iface) {
  iface->get_n_actions = n_actions;
  iface->get_name = action_name;
  iface->get_localized_name = action_name;
  iface->get_description = action_description;
  iface->do_action = do_action;
}

// Text entries are of a subtype that also reads out its text.
struct KelvarinTextAccessible {
  KelvarinAccessible parent;
};
struct KelvarinTextAccessibleClass {
  KelvarinAccessibleClass parent_class;
};
GType kelvarin_text_accessible_get_type();
void kelvarin_text_accessible_text_init(AtkTextIface* iface);
G_DEFINE_TYPE_WITH_CODE(KelvarinTextAccessible, kelvarin_text_accessible, kelvarin_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, kelvarin_text_accessible_text_init))
void kelvarin_text_accessible_init(KelvarinTextAccessible*) {}
void kelvarin_text_accessible_class_init(KelvarinTextAccessibleClass*) {}

// ATK counts characters, not bytes: an "é" stored in two bytes counts as one. The offsets in the
// functions below are in the same unit.
gint character_count(AtkText* text) { return static_cast<gint>(g_utf8_strlen(data_of(text).text.c_str(), -1)); }

// A negative end means the end of the text. The end is limited first and the start then to 0..end,
// so a reversed range gives an empty string: on "hello", 2 to -1 gives "llo", and 7 to 3 becomes 3
// to 3. The caller frees the result.
gchar* get_text(AtkText* text, gint start, gint end) {
  const gint count = character_count(text);
  if (end < 0 || end > count) end = count;
  start = std::clamp(start, 0, end);
  return g_utf8_substring(data_of(text).text.c_str(), start, end);
}

gunichar character_at(AtkText* text, gint offset) {
  if (offset < 0 || offset >= character_count(text)) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(data_of(text).text.c_str(), offset));
}

// The caret may stand behind the last character, so the character count itself is a valid answer,
// unlike in character_at.
gint caret_offset(AtkText* text) { return std::clamp(data_of(text).caret, 0, character_count(text)); }

// A single line: every unit but a character is the whole text.
gchar* string_at(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start, gint* end) {
  const gint count = character_count(text);
  if (granularity == ATK_TEXT_GRANULARITY_CHAR) {
    *start = std::clamp(offset, 0, count);
    *end = std::min(*start + 1, count);
  } else {
    *start = 0;
    *end = count;
  }
  // For a single character at the very end, start and end both equal the count and the result is
  // empty.
  return get_text(text, *start, *end);
}

void kelvarin_text_accessible_text_init(AtkTextIface* iface) {
  iface->get_text = get_text;
  iface->get_character_count = character_count;
  iface->get_character_at_offset = character_at;
  iface->get_caret_offset = caret_offset;
  iface->get_string_at_offset = string_at;
}

// The new object comes with one reference, which belongs to the caller: by_id holds it for
// controls, Impl for the root and the frame.
AtkObject* new_object(bool text = false) {
  return ATK_OBJECT(g_object_new(text ? kelvarin_text_accessible_get_type() : kelvarin_accessible_get_type(), nullptr));
}

// A GObject's type is fixed when it is made. end_frame uses this test to decide whether an object
// can be kept for a control whose role changed.
bool is_text_object(AtkObject* obj) { return G_TYPE_CHECK_INSTANCE_TYPE(obj, kelvarin_text_accessible_get_type()); }

// Tells the bridge what changed in an entry's text and caret.
void update_text(AtkObject* obj, const AccessNode& n, bool fresh) {
  // The new text is stored before the signals go out, so a listener that reads the entry from its
  // handler sees the new content. A change is reported as replacing the whole text: "ab" to "abc"
  // sends a removal of 2 characters and an insertion of 3, both at position 0. A fresh object
  // sends nothing, as nobody has seen it yet.
  NodeData& d = data_of(obj);
  if (fresh) {
    d.text = n.text;
    d.caret = n.caret;
    return;
  }
  if (d.text != n.text) {
    std::string old = std::move(d.text);
    d.text = n.text;
    const auto old_count = static_cast<gint>(g_utf8_strlen(old.c_str(), -1));
    const auto new_count = static_cast<gint>(g_utf8_strlen(d.text.c_str(), -1));
    if (old_count > 0) g_signal_emit_by_name(obj, "text-remove", 0, old_count, old.c_str());
    if (new_count > 0) g_signal_emit_by_name(obj, "text-insert", 0, new_count, d.text.c_str());
  }
  if (d.caret != n.caret) {
    d.caret = n.caret;
    g_signal_emit_by_name(obj, "text-caret-moved", d.caret);
  }
}

// The switch has no default branch, so a compiler with switch warnings can point at a role added
// to AccessRole but not mapped here. Such a role would be exported as unknown.
AtkRole atk_role(AccessRole r) {
  switch (r) {
    case AccessRole::PushButton: return ATK_ROLE_PUSH_BUTTON;
    case AccessRole::ToggleButton: return ATK_ROLE_TOGGLE_BUTTON;
    case AccessRole::CheckBox: return ATK_ROLE_CHECK_BOX;
    case AccessRole::TextEntry: return ATK_ROLE_ENTRY;
    case AccessRole::ListItem: return ATK_ROLE_LIST_ITEM;
    case AccessRole::MenuItem: return ATK_ROLE_MENU_ITEM;
    case AccessRole::PageTab: return ATK_ROLE_PAGE_TAB;
    case AccessRole::Link: return ATK_ROLE_LINK;
    case AccessRole::Panel: return ATK_ROLE_PANEL;
    case AccessRole::Page: return ATK_ROLE_DOCUMENT_WEB;
    case AccessRole::Label: return ATK_ROLE_LABEL;
  }
  return ATK_ROLE_UNKNOWN;
}

// ---------------------------------------------------------------- AtkUtil

// The ATK bridge learns of our objects' signals through global event
// listeners ("Toolkit:Type:signal[:detail]"), which a toolkit provides as
// emission hooks on the named type's signal.
struct Listener {
  // Removing an emission hook takes the signal as well as the hook's number, so both are kept.
  guint signal = 0;
  gulong hook = 0;
};
std::unordered_map<guint, Listener> g_listeners;  // UI thread only
// Starts at 1 because add_global_event_listener returns 0 when it could not attach the listener.
guint g_next_listener = 1;

// Takes a name such as "Gtk:AtkObject:children-changed:add" apart; the first part is required but
// not used. A name with fewer than three parts, an unregistered type or an unknown signal gives 0
// and leaves nothing registered.
guint add_global_event_listener(GSignalEmissionHook listener, const gchar* event_type) {
  gchar** parts = g_strsplit(event_type, ":", 4);
  guint id = 0;
  if (parts[0] && parts[1] && parts[2]) {
    GType type = g_type_from_name(parts[1]);
    if (type != 0) {
      if (G_TYPE_IS_INTERFACE(type))
        g_type_default_interface_ref(type);
      else
        g_type_class_ref(type);
      // The lookup works only once the type's class or interface is loaded, because signals are
      // registered at that moment. That is what the reference taken above ensures.
      guint signal = g_signal_lookup(parts[2], type);
      if (signal != 0) {
        // A missing detail becomes 0, which lets the hook run for the signal whatever its detail
        // is.
        GQuark detail = parts[3] ? g_quark_from_string(parts[3]) : 0;
        gulong hook = g_signal_add_emission_hook(signal, detail, listener, nullptr, nullptr);
        id = g_next_listener++;
        g_listeners[id] = {signal, hook};
      }
    }
  }
  g_strfreev(parts);
  return id;
}

void remove_global_event_listener(guint id) {
  auto it = g_listeners.find(id);
  if (it == g_listeners.end()) return;
  g_signal_remove_emission_hook(it->second.signal, it->second.hook);
  g_listeners.erase(it);
}

AtkObject* get_root() { return g_view.root; }
const gchar* toolkit_name() { return "Kelvarin"; }
const gchar* toolkit_version() { return "1"; }

// Replaces ATK's process-wide functions once. The class reference is kept, so the class and these
// pointers stay in place after a bridge ends. The functions read g_view at call time and so serve
// a later bridge as well.
void install_util() {
  static bool done = false;
  if (done) return;
  done = true;
  auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
  util->add_global_event_listener = add_global_event_listener;
  util->remove_global_event_listener = remove_global_event_listener;
  util->get_root = get_root;
  util->get_toolkit_name = toolkit_name;
  util->get_toolkit_version = toolkit_version;
}

bool session_bus_known() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") || std::getenv("AT_SPI_BUS_ADDRESS")) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  // The error_code form of exists answers false when the path cannot be examined, where the other
  // form would throw.
  return runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// A field added to AccessState must be compared here too, or end_frame would take a frame in which
// only that field changed for an unchanged one.
bool same_state(const AccessState& a, const AccessState& b) {
  return a.enabled == b.enabled && a.focused == b.focused && a.checked == b.checked && a.selected == b.selected;
}

// Callers store the new state in NodeData before they call this, so a listener that asks for the
// state set during a signal gets an answer that matches it. ENABLED and SENSITIVE are reported as
// a pair, as ref_state_set sets them together.
void notify_changes(AtkObject* obj, const AccessState& was, const AccessState& now) {
  if (was.enabled != now.enabled) {
    atk_object_notify_state_change(obj, ATK_STATE_ENABLED, now.enabled);
    atk_object_notify_state_change(obj, ATK_STATE_SENSITIVE, now.enabled);
  }
  if (was.checked != now.checked) atk_object_notify_state_change(obj, ATK_STATE_CHECKED, now.checked);
  if (was.selected != now.selected) atk_object_notify_state_change(obj, ATK_STATE_SELECTED, now.selected);
  if (was.focused != now.focused) {
    atk_object_notify_state_change(obj, ATK_STATE_FOCUSED, now.focused);
    if (now.focused) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      atk_focus_tracker_notify(obj);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
  }
}

// Makes `parent`'s children the new list, telling the bridge which left
// (highest index first, so the lower ones stay right) and which came.
void set_children(AtkObject* parent, std::vector<AtkObject*> next) {
  auto& kids = data_of(parent).children;
  // An identical list ends here, so a panel whose contents stayed the same sends no signals.
  if (kids == next) return;
  std::unordered_set<AtkObject*> keep(next.begin(), next.end());
  std::unordered_set<AtkObject*> had(kids.begin(), kids.end());
  // From [A, B, C] to [A, D] this reports C leaving at 2 and B at 1; the loop further down then
  // reports D arriving at 1. The list shrinks before each removal signal, so a listener that asks
  // for the children no longer finds the one that left.
  for (std::size_t i = kids.size(); i-- > 0;) {
    if (keep.contains(kids[i])) continue;
    AtkObject* gone = kids[i];
    kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(i));
    g_signal_emit_by_name(parent, "children-changed::remove", static_cast<guint>(i), gone);
  }
  // The full new list is in place before the first addition is reported, so the index in each
  // signal matches what ref_child returns for it.
  kids = std::move(next);
  for (std::size_t i = 0; i < kids.size(); ++i)
    if (!had.contains(kids[i])) g_signal_emit_by_name(parent, "children-changed::add", static_cast<guint>(i), kids[i]);
}

// ---------------------------------------------------------------- watcher

// Polls the GLib context's descriptors while the UI thread waits for
// input, and asks for a frame when one is ready; then waits for that frame
// to have iterated the context before it polls again.
class Watcher {
 public:
  // Non-blocking, so that the loop in run that drains the counter ends when it is empty. If no
  // descriptor can be made, no thread starts; the window then works without one, and requests are
  // handled in the frames that happen anyway.
  Watcher() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_ >= 0) thread_ = std::thread([this] { run(); });
  }
  ~Watcher() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    // The thread may be asleep in either of two places: poke ends the poll, and the notification
    // ends the wait for the next frame. The descriptor is closed after the join, since the thread
    // polls it until then.
    poke();
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (wake_ >= 0) close(wake_);
  }
  // UI thread, after each iteration of the context.
  void pumped(std::vector<pollfd> fds, int timeout_ms) {
    bool changed;
    {
      std::lock_guard lock(mutex_);
      // A sleeping poll must be interrupted if it watches the wrong descriptors or would wake too
      // late. A timeout going from -1 to 200 or from 500 to 200 ms counts as a change; one going
      // from 200 to 500 does not, as it costs at most an early frame.
      changed = !same_fds(fds, fds_) || (timeout_ms >= 0 && (timeout_ >= 0 ? timeout_ms < timeout_ : true));
      fds_ = std::move(fds);
      timeout_ = timeout_ms;
      // Tells the watcher that the context has been iterated, which releases it from its wait even
      // when descriptors and timeout are the same as before.
      ++generation_;
    }
    cv_.notify_all();
    if (changed) poke();
  }

 private:
  static bool same_fds(const std::vector<pollfd>& a, const std::vector<pollfd>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].fd != b[i].fd || a[i].events != b[i].events) return false;
    return true;
  }
  void poke() {
    std::uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
  }
  void run() {
    pthread_setname_np(pthread_self(), "ui-a11y-watch");
    std::unique_lock lock(mutex_);
    while (!stop_) {
      // Copied under the lock, because pumped may replace the list while poll runs without it. The
      // generation is taken in the same step, so it belongs to exactly these descriptors.
      std::vector<pollfd> fds = fds_;
      const int timeout = timeout_;
      const std::uint64_t seen = generation_;
      lock.unlock();
      fds.push_back({wake_, POLLIN, 0});
      const int ready = poll(fds.data(), fds.size(), timeout);
      lock.lock();
      if (stop_) break;
      if (fds.back().revents & POLLIN) {
        std::uint64_t n;
        while (read(wake_, &n, sizeof n) > 0) {}
        // Only the wake-up descriptor fired, so the loop starts over with the new list. With ready
        // above 1 a GLib descriptor is due as well and a frame is still requested.
        if (ready == 1) continue;
      }
      if (ready < 0) continue;
      // A request or a timer is due: the next frame iterates the context.
      lock.unlock();
      request_repaint();
      lock.lock();
      // Until the UI thread has handled the request, its descriptor stays readable and another
      // poll would return at once, over and over. If pumped ran in the meantime, the generation
      // already differs from the one seen and the wait ends immediately.
      cv_.wait(lock, [&] { return stop_ || generation_ != seen; });
    }
  }

  int wake_;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Under mutex_: the context's descriptors and timeout as last iterated.
  std::vector<pollfd> fds_;
  int timeout_ = -1;
  std::uint64_t generation_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

// ---------------------------------------------------------------- bridge

struct AccessibilityBridge::Impl {
  AccessRecorder recorder;
  // The root and the frame hold one reference each, released in the destructor or when start
  // fails.
  AtkObject* root = nullptr;
  AtkObject* frame = nullptr;
  // Between frames this holds the exported controls by identity. During end_frame, objects that
  // are drawn again move out of it, so what remains are the ones that have gone.
  std::unordered_map<ImGuiID, AtkObject*> by_id;  // one reference each
  std::unique_ptr<Watcher> watcher;
  std::vector<GPollFD> poll_fds;
  bool active = false;
  std::vector<AccessNode> last;  // the descriptions the tree was last made from
};

namespace {

// Covers the whole description, including the rectangle and the caret. A field left out would keep
// its old value in the tree until something else changed.
bool same_node(const AccessNode& a, const AccessNode& b) {
  return a.id == b.id && a.role == b.role && a.parent == b.parent && same_state(a.state, b.state) &&
         a.min.x == b.min.x && a.min.y == b.min.y && a.max.x == b.max.x && a.max.y == b.max.y && a.caret == b.caret &&
         a.name == b.name && a.text == b.text;
}

}  // namespace

AccessibilityBridge::AccessibilityBridge() : impl_(std::make_unique<Impl>()) {}

std::expected<std::unique_ptr<AccessibilityBridge>, std::string> AccessibilityBridge::start(
    std::string_view window_title) {
  if (const char* off = std::getenv("NO_AT_BRIDGE"); off && std::string_view(off) == "1")
    return std::unexpected(std::string("Assistive tools are turned off (NO_AT_BRIDGE)."));
  if (!session_bus_known())
    return std::unexpected(std::string("There is no session bus to find the accessibility bus through."));
  // g_view and ATK's root exist once per process, so a second bridge is refused while one runs.
  if (g_view.root) return std::unexpected(std::string("The window's controls are already exported."));

  std::unique_ptr<AccessibilityBridge> bridge(new AccessibilityBridge());
  Impl& d = *bridge->impl_;
  install_util();
  d.root = new_object();
  data_of(d.root).application = true;
  atk_object_set_role(d.root, ATK_ROLE_APPLICATION);
  atk_object_set_name(d.root, "Kelvarin");
  d.frame = new_object();
  data_of(d.frame).frame = true;
  atk_object_set_role(d.frame, ATK_ROLE_FRAME);
  atk_object_set_name(d.frame, std::string(window_title).c_str());
  atk_object_set_parent(d.frame, d.root);
  data_of(d.root).children = {d.frame};
  // Must be set before the adaptor starts, because the adaptor asks for the root through get_root
  // while it initialises.
  g_view.root = d.root;
  g_view.recorder = &d.recorder;

  if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
    g_view = {};
    data_of(d.root).children.clear();
    g_object_unref(d.frame);
    g_object_unref(d.root);
    // With the root null, the destructor that runs on return skips its cleanup and does not
    // release these objects a second time.
    d.frame = d.root = nullptr;
    return std::unexpected(std::string("The accessibility bus could not be reached."));
  }
  d.watcher = std::make_unique<Watcher>();
  // Comes last, so widgets start describing themselves only when the export is running. After a
  // failed start the collector stays unset and describe_control returns early.
  set_access_recorder(&d.recorder);
  return bridge;
}

AccessibilityBridge::~AccessibilityBridge() {
  Impl& d = *impl_;
  // The thread ends first, so it neither polls the context's descriptors nor asks for frames while
  // the adaptor closes its connections.
  d.watcher.reset();
  if (access_recorder() == &d.recorder) set_access_recorder(nullptr);
  if (!d.root) return;
  atk_bridge_adaptor_cleanup();
  // Child lists own no references. They are emptied before the objects are released, so that no
  // list points at a freed object.
  data_of(d.frame).children.clear();
  for (auto& [id, obj] : d.by_id) g_object_unref(obj);
  data_of(d.root).children.clear();
  g_object_unref(d.frame);
  g_object_unref(d.root);
  g_view = {};
}

AccessRecorder& AccessibilityBridge::recorder() { return impl_->recorder; }

void AccessibilityBridge::set_window_title(std::string_view title) {
  const std::string t(title);
  if (t != atk_object_get_name(impl_->frame)) atk_object_set_name(impl_->frame, t.c_str());
}

void AccessibilityBridge::begin_frame() {
  Impl& d = *impl_;
  GMainContext* ctx = g_main_context_default();
  // GLib allows prepare, query, check and dispatch only to the thread that owns the context. If
  // another one holds it, this frame skips the requests and leaves the watcher's list as it is.
  if (g_main_context_acquire(ctx)) {
    // Requests that came in since the last frame (bounded: a flood of them
    // must not stall the frame).
    for (int i = 0; i < 64 && g_main_context_iteration(ctx, FALSE); ++i) {}
    // One more pass by hand, to learn which descriptors the watcher polls.
    gint priority = 0, timeout = -1;
    g_main_context_prepare(ctx, &priority);
    gint n = g_main_context_query(ctx, priority, &timeout, d.poll_fds.data(), static_cast<gint>(d.poll_fds.size()));
    // query returns how many descriptors it needs, even when the array is too short. On the first
    // frame the array is empty: a result of 3 makes it grow to 3 and the second call fills it.
    // Later frames reuse the space.
    if (static_cast<std::size_t>(n) > d.poll_fds.size()) {
      d.poll_fds.resize(static_cast<std::size_t>(n));
      n = g_main_context_query(ctx, priority, &timeout, d.poll_fds.data(), n);
    }
    std::vector<pollfd> fds;
    for (gint i = 0; i < n; ++i) {
      d.poll_fds[static_cast<std::size_t>(i)].revents = 0;
      fds.push_back({d.poll_fds[static_cast<std::size_t>(i)].fd,
                     static_cast<short>(d.poll_fds[static_cast<std::size_t>(i)].events), 0});
    }
    // Nothing was polled here and revents was cleared, so this dispatches what prepare found ready
    // or whose timer has run out. Descriptors that become readable are left to the watcher.
    if (g_main_context_check(ctx, priority, d.poll_fds.data(), n)) g_main_context_dispatch(ctx);
    g_main_context_release(ctx);
    if (d.watcher) d.watcher->pumped(std::move(fds), timeout);
  }
  // Runs after the dispatch, because it compares pending presses with the last frame's controls
  // and then empties that list for the new frame.
  d.recorder.begin_frame();
}

void AccessibilityBridge::end_frame(ImVec2 window_origin, bool active) {
  Impl& d = *impl_;
  g_view.origin = window_origin;
  if (ImGui::GetCurrentContext()) g_view.window_size = ImGui::GetIO().DisplaySize;
  // A change of the active window forces a full pass even with identical controls, because the
  // exported focus depends on it.
  const bool active_changed = active != d.active;
  if (active_changed) {
    d.active = g_view.active = active;
    atk_object_notify_state_change(d.frame, ATK_STATE_ACTIVE, active);
  }

  const auto nodes = d.recorder.nodes();
  // Most frames draw what the last one drew: then there is nothing to tell.
  if (!active_changed && nodes.size() == d.last.size() &&
      std::equal(nodes.begin(), nodes.end(), d.last.begin(), same_node))
    return;
  // The entries are assigned field by field into the existing list, so their strings can reuse the
  // memory they already have.
  d.last.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    AccessNode& kept = d.last[i];
    kept.id = nodes[i].id;
    kept.role = nodes[i].role;
    kept.name.assign(nodes[i].name);
    kept.state = nodes[i].state;
    kept.min = nodes[i].min;
    kept.max = nodes[i].max;
    kept.parent = nodes[i].parent;
    kept.text.assign(nodes[i].text);
    kept.caret = nodes[i].caret;
  }
  std::unordered_map<ImGuiID, AtkObject*> next;
  next.reserve(nodes.size());
  std::vector<AtkObject*> objects(nodes.size(), nullptr);
  std::vector<AtkObject*> fresh_focused;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const AccessNode& n = nodes[i];
    // The entry in objects stays null for the repeat. Controls drawn inside a repeated panel then
    // find no parent object and are placed under the frame.
    if (next.contains(n.id)) continue;  // a repeated identity: the first one counts
    AtkObject* obj = nullptr;
    bool fresh = false;
    const bool text = n.role == AccessRole::TextEntry;
    // A control that turns into a text entry (or back) is another object.
    if (auto it = d.by_id.find(n.id); it != d.by_id.end() && is_text_object(it->second) == text) {
      obj = it->second;
      // Taking the object out of by_id marks it as still in use; its reference passes to next.
      d.by_id.erase(it);
    } else {
      obj = new_object(text);
      fresh = true;
    }
    next[n.id] = obj;
    objects[i] = obj;
    NodeData& data = data_of(obj);
    AccessState now = n.state;
    // A control can keep the toolkit's focus while the window is in the background. It is exported
    // as focused only while the window is active.
    now.focused = now.focused && active;
    data.min = n.min;
    data.max = n.max;
    data.id = n.id;
    if (fresh || data.role != n.role) {
      data.role = n.role;
      atk_object_set_role(obj, atk_role(n.role));
    }
    if (fresh || data.name != n.name) {
      data.name = n.name;
      atk_object_set_name(obj, data.name.c_str());
    }
    if (text) update_text(obj, n, fresh);
    if (fresh) {
      data.state = now;
      // Not announced yet: the object is in no child list at this point, so a tool could not place
      // it in the tree.
      if (now.focused) fresh_focused.push_back(obj);
    } else if (!same_state(data.state, now)) {
      const AccessState was = data.state;
      data.state = now;
      notify_changes(obj, was, now);
    }
    // A panel is recorded before its contents, so a parent index points to an earlier node whose
    // object has already been settled. An index of -1 means the control stands directly in the
    // window.
    AtkObject* parent = n.parent >= 0 && objects[static_cast<std::size_t>(n.parent)]
                            ? objects[static_cast<std::size_t>(n.parent)]
                            : d.frame;
    if (atk_object_get_parent(obj) != parent) atk_object_set_parent(obj, parent);
  }

  // Children lists of the window and of each panel and page, in drawing
  // order (a page the window draws itself holds its controls).
  std::unordered_map<AtkObject*, std::vector<AtkObject*>> lists;
  // Creates the entry even when no control is left. Without it a window that became empty would
  // keep its old children; the same holds for panels and pages below.
  lists[d.frame];
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!objects[i]) continue;
    if (nodes[i].role == AccessRole::Panel || nodes[i].role == AccessRole::Page) lists[objects[i]];
    lists[atk_object_get_parent(objects[i])].push_back(objects[i]);
  }
  // Panels that disappear take their children along; the window's list
  // reports their going.
  for (auto& [id, gone] : d.by_id) data_of(gone).children.clear();
  // Has to run before the objects that have gone are released below, since the removal signals
  // still pass them to listeners.
  for (auto& [parent, kids] : lists) set_children(parent, std::move(kids));
  for (auto& [id, gone] : d.by_id) {
    atk_object_notify_state_change(gone, ATK_STATE_DEFUNCT, TRUE);
    // Releases the bridge's own reference, after DEFUNCT has told listeners to stop using the
    // object.
    g_object_unref(gone);
  }
  // A newly made control that has the focus says so once it is in the tree.
  for (AtkObject* obj : fresh_focused) {
    // The earlier state is made up as a copy without the focus, so the comparison finds a single
    // difference and reports the focus alone.
    AccessState was = data_of(obj).state;
    was.focused = false;
    notify_changes(obj, was, data_of(obj).state);
  }
  d.by_id = std::move(next);
}

}  // namespace kelvarin::ui
