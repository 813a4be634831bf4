#pragma once
// What the window shows to assistive tools. Every control describes itself
// in each frame it is drawn (role, name, state, rectangle); the frame's
// descriptions become the tree a screen reader reads, and a press an
// assistive tool asks for comes back as a click of that control in the next
// frame. Screens call the describe functions; the window shell collects and
// exports them (AT-SPI on Linux, see AccessibilityBridge).
//
// UI thread only. Without a collector (no bridge, no recorder) every call
// returns at once.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <imgui.h>

namespace kelvarin::ui {

enum class AccessRole : std::uint8_t {
  PushButton,
  ToggleButton,
  CheckBox,
  TextEntry,
  ListItem,
  MenuItem,
  PageTab,
  Link,
  Panel,  // a group of controls: a side panel, a pop-up, a tab strip
  Page,   // the page area, named by the page's title
  Label,  // a sentence the user must not miss (an outcome, a refusal), named by its text
};

struct AccessState {
  bool enabled = true;
  bool focused = false;
  bool checked = false;
  bool selected = false;
};

// One control as one frame drew it. `parent` indexes the frame's list (-1:
// the window itself).
struct AccessNode {
  ImGuiID id = 0;
  AccessRole role = AccessRole::PushButton;
  std::string name;
  AccessState state;
  ImVec2 min, max;  // window coordinates in points
  int parent = -1;
  std::string text;  // a text entry's content
  int caret = 0;     // a text entry's caret, in characters
};

// Collects the descriptions of one frame and holds the presses assistive
// tools asked for until the control is drawn again.
class AccessRecorder {
 public:
  // Starts a frame: descriptions of the last frame are dropped, and so are
  // presses of controls that frame no longer drew.
  void begin_frame();
  std::span<const AccessNode> nodes() const { return {nodes_.data(), count_}; }
  // An assistive tool's press: the control reports a click when it is next
  // drawn.
  void press(ImGuiID id) { presses_.insert(id); }

  // For the describe functions below.
  bool add(ImGuiID id, AccessRole role, std::string_view name, AccessState state, ImVec2 min, ImVec2 max,
           std::string_view text = {}, int caret = 0);
  void open_panel(ImGuiID id, std::string_view name, ImVec2 min, ImVec2 max, AccessRole role = AccessRole::Panel);
  void close_panel();

 private:
  // The slots (and their names' buffers) are reused from frame to frame:
  // describing a control allocates nothing once the window has settled.
  std::vector<AccessNode> nodes_;
  std::size_t count_ = 0;
  std::vector<int> open_panels_;
  std::unordered_set<ImGuiID> presses_;  // asked for, not yet reported
};

// The recorder describe calls go to on this thread (nullptr: none).
void set_access_recorder(AccessRecorder* recorder);
AccessRecorder* access_recorder();

// Describes a control; true when an assistive tool pressed it since it was
// last drawn, which the caller treats as a click.
bool describe_control(ImGuiID id, AccessRole role, std::string_view name, AccessState state, ImVec2 min, ImVec2 max);
// Describes the toolkit's last item (its id and rectangle); focused follows
// the toolkit's keyboard focus, `state.focused` is ignored.
bool describe_last_item(AccessRole role, std::string_view name, AccessState state = {});
// Describes the toolkit's last item, a single-line text field, as a text
// entry with its content (read by screen readers as the user types). The
// field also becomes a tab stop here, as it does with describe_last_item
// and AccessRole::TextEntry: every text field calls one of the two.
void describe_text_field(std::string_view name, std::string_view text);
// Controls described between these two belong to one panel.
void begin_access_panel(std::string_view name, ImVec2 min, ImVec2 max);
void end_access_panel();
// The page area: one object named by the page's title.
void describe_page(std::string_view title, ImVec2 min, ImVec2 max);
// The page area of a page the window draws itself (the home page, the
// internal pages, the viewers): the page object again, holding the controls
// described until end_access_panel.
void begin_access_page(std::string_view title, ImVec2 min, ImVec2 max);

// The AT-SPI export of a window's controls: an ATK tree of our own under
// the application object, served on the accessibility bus by the ATK
// bridge. The window shell owns one and drives it once per frame.
class AccessibilityBridge {
 public:
  // Connects to the accessibility bus. Fails (and the window goes on
  // without it) when there is no session bus to find it through, when
  // NO_AT_BRIDGE=1 is set, or when the bus cannot be reached.
  static std::expected<std::unique_ptr<AccessibilityBridge>, std::string> start(std::string_view window_title);
  ~AccessibilityBridge();
  AccessibilityBridge(const AccessibilityBridge&) = delete;
  AccessibilityBridge& operator=(const AccessibilityBridge&) = delete;

  // Before the frame is drawn: answers the requests that came in (a press
  // lands in the recorder) and starts collecting.
  void begin_frame();
  // After it was drawn: the exported tree follows the frame's descriptions.
  // `window_origin` is the window's top-left corner on the screen, `active`
  // whether it has the keyboard.
  void end_frame(ImVec2 window_origin, bool active);
  void set_window_title(std::string_view title);
  AccessRecorder& recorder();

 private:
  AccessibilityBridge();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvarin::ui
