// What the shared widgets tell assistive tools, how a tool's press becomes a
// click, and the keyboard's way through the controls (Tab, Shift+Tab, Enter).

#include "kelvarin/ui/foundation/accessibility.h"

#include <algorithm>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "kelvarin/ui/foundation/focus_order.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/widgets.h"
#include "support/headless.h"

namespace kelvarin::ui {
namespace {

using testing::Headless;

class Described : public ::testing::Test {
 protected:
  void SetUp() override { set_access_recorder(&recorder); }
  void TearDown() override {
    set_access_recorder(nullptr);
    switch_catalogue("en");
    set_catalogue_source(nullptr);
  }
  // One frame, as the window shell runs it with a bridge.
  void frame(const std::function<void()>& body, std::vector<InputEvent> events = {}) {
    recorder.begin_frame();
    ui.frame(body, std::move(events));
  }
  const AccessNode* node(std::string_view name) const {
    for (const auto& n : recorder.nodes())
      if (n.name == name) return &n;
    return nullptr;
  }
  Headless ui;
  AccessRecorder recorder;
};

std::vector<InputEvent> key(SDL_Scancode sc, std::uint16_t mods = 0) {
  const auto sym = SDL_GetKeyFromScancode(sc);
  return {KeyEvent{sym, sc, mods, true, false}, KeyEvent{sym, sc, mods, false, false}};
}

TEST_F(Described, EveryWidgetNamesItselfAsShown) {
  set_catalogue_source([](std::string_view code) -> std::string_view {
    return code == "hi" ? "Save\tसहेजें\nNew tab\tनया टैब\nDark appearance\tडार्क रूप\n" : "";
  });
  switch_catalogue("hi");
  const ThemeColors c = theme_colors(false);
  bool on = true, off = false;
  frame([&] {
    chip_button(c, "Save", ChipStyle::Accent);
    gradient_button("Restart now");  // no translation: shown and named in English
    icon_button(IconKind::Close, "Close window");
    toggle_switch(c.line, on, "Search suggestions");
    menu_item(c.text, c.hover, IconKind::Plus, "New tab", "Ctrl+T");
    menu_toggle_row(c, "Dark appearance", off);
    menu_separator(c);
  });
  struct Case {
    const char* name;
    AccessRole role;
    bool checked;
  } cases[] = {
      {"सहेजें", AccessRole::PushButton, false},          {"Restart now", AccessRole::PushButton, false},
      {"Close window", AccessRole::PushButton, false}, {"Search suggestions", AccessRole::ToggleButton, true},
      {"नया टैब", AccessRole::MenuItem, false},         {"डार्क रूप", AccessRole::CheckBox, false},
  };
  ASSERT_EQ(recorder.nodes().size(), std::size(cases));  // the separator is no control
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const AccessNode* n = node(k.name);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->role, k.role);
    EXPECT_EQ(n->state.checked, k.checked);
    EXPECT_TRUE(n->state.enabled);
    EXPECT_GT(n->max.x - n->min.x, 0);
    EXPECT_GT(n->max.y - n->min.y, 0);
    EXPECT_EQ(n->parent, -1);
  }
  // The icon button's rectangle is the 32 x 32 it takes.
  EXPECT_FLOAT_EQ(node("Close window")->max.x - node("Close window")->min.x, 32);
}

TEST_F(Described, APressIsAClickOfTheNextFrameOnly) {
  const ThemeColors c = theme_colors(false);
  bool value = false;
  std::vector<int> clicks, flips;
  auto body = [&] {
    clicks.push_back(chip_button(c, "Save", ChipStyle::Accent));
    flips.push_back(menu_toggle_row(c, "Dark appearance", value));
  };
  frame(body);
  recorder.press(node("Save")->id);
  recorder.press(node("Dark appearance")->id);
  frame(body);
  frame(body);
  EXPECT_EQ(clicks, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(flips, (std::vector<int>{0, 1, 0}));
  EXPECT_TRUE(value);
  EXPECT_TRUE(node("Dark appearance")->state.checked);  // the frame after the flip shows it

  // A press of a control that has gone is dropped, not kept for its return.
  bool shown = true;
  auto maybe = [&] {
    if (shown) clicks.push_back(chip_button(c, "Delete", ChipStyle::Danger));
  };
  frame(maybe);
  recorder.press(node("Delete")->id);
  shown = false;
  frame(maybe);
  EXPECT_EQ(node("Delete"), nullptr);
  shown = true;
  clicks.clear();
  frame(maybe);
  EXPECT_EQ(clicks, (std::vector<int>{0}));
}

TEST_F(Described, PanelsHoldWhatIsDescribedInsideThem) {
  frame([&] {
    begin_access_panel("Title bar", ImVec2(0, 0), ImVec2(800, 44));
    icon_button(IconKind::Close, "Close window");
    end_access_panel();
    describe_page("Example Domain", ImVec2(0, 44), ImVec2(800, 600));
  });
  ASSERT_EQ(recorder.nodes().size(), 3u);
  EXPECT_EQ(recorder.nodes()[0].role, AccessRole::Panel);
  EXPECT_EQ(node("Close window")->parent, 0);
  const AccessNode* page = node("Example Domain");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->role, AccessRole::Page);
  EXPECT_EQ(page->parent, -1);
}

// The keyboard reaches every control in drawing order; Enter presses the
// focused one, as a click would.
TEST_F(Described, TabMovesTheFocusInDrawingOrderAndEnterPresses) {
  const ThemeColors c = theme_colors(false);
  const char* names[] = {"Save", "Change", "Delete"};
  std::vector<std::string> pressed;
  auto body = [&] {
    for (const char* n : names)
      if (chip_button(c, n, ChipStyle::Theme)) pressed.push_back(n);
  };
  auto focused = [&]() -> std::string {
    for (const auto& n : recorder.nodes())
      if (n.state.focused) return n.name;
    return "";
  };
  frame(body);
  frame(body);
  // The toolkit gives the first control the focus when the window opens.
  ASSERT_EQ(focused(), "Save");
  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) {
    frame(body, key(SDL_SCANCODE_TAB));
    frame(body);
    frame(body);  // around the end, the move lands one frame later
    order.push_back(focused());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Change", "Delete", "Save", "Change"}));
  for (const char* back : {"Save", "Delete"}) {
    frame(body, key(SDL_SCANCODE_TAB, modifiers::kShift));
    frame(body);
    frame(body);  // around the start, the move lands one frame later
    EXPECT_EQ(focused(), back);
  }
  frame(body, {KeyEvent{SDLK_RETURN, SDL_SCANCODE_RETURN, 0, true, false}});
  frame(body, {KeyEvent{SDLK_RETURN, SDL_SCANCODE_RETURN, 0, false, false}});
  frame(body);
  EXPECT_EQ(pressed, (std::vector<std::string>{"Delete"}));
}

// Text fields are stops of the same order, whether or not an assistive tool
// listens, and one asked for by a tool takes the keyboard and its typing.
TEST_F(Described, TabAndAnAssistiveToolReachTheTextFields) {
  const ThemeColors c = theme_colors(false);
  char address[64] = "", secret[64] = "";
  std::string now;  // the control the toolkit's keyboard is on
  auto note = [&](const char* name) {
    if (ImGui::IsItemFocused() || ImGui::IsItemActive()) now = name;
  };
  auto body = [&] {
    now.clear();
    chip_button(c, "Back", ChipStyle::Theme);
    note("Back");
    ImGui::InputText("##address", address, sizeof address);
    describe_text_field("Address", address);
    note("Address");
    chip_button(c, "Reload", ChipStyle::Theme);
    note("Reload");
    ImGui::InputText("##secret", secret, sizeof secret, ImGuiInputTextFlags_Password);
    describe_last_item(AccessRole::TextEntry, "Password");
    note("Password");
  };
  for (const bool collected : {true, false}) {
    SCOPED_TRACE(collected ? "with a collector" : "without one");
    set_access_recorder(collected ? &recorder : nullptr);
    frame(body);
    frame(body);
    const std::vector<std::string> cycle = {"Back", "Address", "Reload", "Password"};
    const auto start = std::find(cycle.begin(), cycle.end(), now);
    ASSERT_NE(start, cycle.end()) << "no control has the keyboard: '" << now << "'";
    std::vector<std::string> order, expected;
    for (std::size_t i = 0; i < 5; ++i)
      expected.push_back(cycle[(static_cast<std::size_t>(start - cycle.begin()) + 1 + i) % cycle.size()]);
    for (int i = 0; i < 5; ++i) {
      frame(body, key(SDL_SCANCODE_TAB));
      frame(body);
      frame(body);  // around the end, the move lands one frame later
      order.push_back(now);
      if (collected) {
        for (const auto& n : recorder.nodes()) EXPECT_EQ(n.state.focused, n.name == now) << n.name;
      }
    }
    EXPECT_EQ(order, expected);
  }
  set_access_recorder(&recorder);
  // A tool's focus request lands on the field, and what is typed goes in.
  frame(body);
  const AccessNode* field = node("Password");
  ASSERT_NE(field, nullptr);
  request_keyboard_focus(field->id);
  frame(body);
  frame(body);
  EXPECT_EQ(now, "Password");
  frame(body, {TextInputEvent{"ok"}});
  frame(body);
  EXPECT_STREQ(secret, "ok");
}

}  // namespace
}  // namespace kelvarin::ui
