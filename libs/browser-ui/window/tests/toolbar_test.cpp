// The toolbar and the address bar driven with synthetic input in a
// renderer-less context: each control is found by the name it gives
// assistive tools and clicked in its middle, as a person would.
#include <gtest/gtest.h>

#include "kelvarin/ui/window/browser_window.h"
#include "support/described.h"

namespace kelvarin::ui {
namespace {

using ui::testing::DescribedFrames;

struct Window {
  DescribedFrames frames;
  UiState state;
  WindowInput in;
  core::Settings settings;
  bool sidebar = false;
  int saves = 0;

  explicit Window(ImVec2 display = ImVec2(1300, 800)) : frames(display) {
    in.tabs = {{1, "Offer", "https://spam.example/offer", false}, {2, "", "kelvarin://home", false}};
    in.active = 1;
    settings.homepage = "https://start.example/";
    settings.privacy_panel = false;
    in.settings = &settings;
    in.sidebar = &sidebar;
    in.save_settings = [this] { ++saves; };
    state.address_text = "https://spam.example/offer";
  }
  // One frame, then the commands it pushed.
  std::vector<UiCommand> frame(std::vector<ui::InputEvent> events = {}) {
    std::vector<UiCommand> commands;
    frames.bare([&] { commands = draw_browser_window(state, frames.gui.context(), in).commands; }, std::move(events));
    return commands;
  }
  // A click on the named control: a frame to lay out, one with the press
  // and release, one to settle; the commands of all three.
  std::vector<UiCommand> click(std::string_view name) {
    frame();
    EXPECT_NE(frames.node(name), nullptr) << name;
    std::vector<UiCommand> commands = frame(frames.click(name));
    for (UiCommand& c : frame()) commands.push_back(std::move(c));
    return commands;
  }
  bool shows(std::string_view name) {
    frame();
    return frames.node(name) != nullptr;
  }
  float width_of(std::string_view name) {
    frame();
    const ui::AccessNode* n = frames.node(name);
    return n ? n->max.x - n->min.x : -1;
  }
};

TEST(Toolbar, EachButtonPushesItsCommand) {
  struct Case {
    std::string_view name;
    std::size_t kind;
  };
  const std::size_t navigate = 0, bookmark = 11, clear_all = 55;
  for (const Case& c : {Case{"Fire: clear cookies, history and cache now", clear_all},
                        Case{"Bookmark this page", bookmark}, Case{"Extensions", navigate}, Case{"Home", navigate}}) {
    Window w;
    std::vector<UiCommand> commands = w.click(c.name);
    ASSERT_EQ(commands.size(), 1u) << c.name;
    EXPECT_EQ(commands[0].index(), c.kind) << c.name;
    if (c.name == "Home") { EXPECT_EQ(std::get<command::Navigate>(commands[0]).text, "https://start.example/"); }
    if (c.name == "Extensions") { EXPECT_EQ(std::get<command::Navigate>(commands[0]).text, "kelvarin://extensions"); }
    EXPECT_EQ(w.saves, 0) << c.name;
  }
}

TEST(Toolbar, SidebarToggleAndDashboardFlipTheirSettingsAndSaveWithoutACommand) {
  Window w;
  EXPECT_TRUE(w.click("Show sidebar (Ctrl+Shift+B)").empty());
  EXPECT_TRUE(w.sidebar);
  EXPECT_TRUE(w.shows("Hide sidebar (Ctrl+Shift+B)"));
  EXPECT_TRUE(w.click("Hide sidebar (Ctrl+Shift+B)").empty());
  EXPECT_FALSE(w.sidebar);
  EXPECT_TRUE(w.click("Privacy dashboard").empty());
  EXPECT_TRUE(w.settings.privacy_panel);
  w.click("Privacy dashboard");
  EXPECT_FALSE(w.settings.privacy_panel);
  EXPECT_EQ(w.saves, 4);
}

TEST(Toolbar, SixEnabledExtensionsGetButtonsThatOpenTheirPopupsAndNarrowTheAddressBar) {
  Window w;
  const float alone = w.width_of("Address and search bar");
  for (int i = 0; i < 8; ++i) {
    InstalledExtension e;
    e.id = std::string(32, static_cast<char>('a' + i));
    e.name = i == 0 ? "" : "Tool " + std::to_string(i);
    e.enabled = i != 2;  // switched off: no button, no room
    w.state.pages.installed_extensions.push_back(e);
  }
  // The first, nameless one is read out by what it is.
  EXPECT_TRUE(w.shows("Extension"));
  for (const char* name : {"Tool 1", "Tool 3", "Tool 4", "Tool 5", "Tool 6"}) EXPECT_TRUE(w.shows(name)) << name;
  EXPECT_FALSE(w.shows("Tool 2"));
  EXPECT_FALSE(w.shows("Tool 7"));
  EXPECT_FLOAT_EQ(alone - w.width_of("Address and search bar"), 6 * 36);
  std::vector<UiCommand> commands = w.click("Tool 4");
  ASSERT_EQ(commands.size(), 1u);
  const auto& popup = std::get<extension_action::OpenPopup>(std::get<command::Extension>(commands[0]).action);
  EXPECT_EQ(popup.id, std::string(32, 'e'));
  // The popup hangs from the button it was opened with.
  EXPECT_FLOAT_EQ(popup.button.right - popup.button.left, 32);
  EXPECT_GT(popup.button.top, 46);
}

TEST(AddressBar, SpamLabelShowsForThePagesOwnAddressAndOpensTheSiteInformation) {
  Window w;
  EXPECT_FALSE(w.shows("Reported spam"));
  w.state.site_spam_verdict = privacy::SpamVerdict{privacy::SpamState::Spam, "listed"};
  const float with_label = w.width_of("Address and search bar");
  ASSERT_TRUE(w.shows("Reported spam"));
  EXPECT_TRUE(w.click("Reported spam").empty());
  EXPECT_TRUE(w.settings.privacy_panel);
  EXPECT_EQ(w.state.site_panel_tab, 2u);
  EXPECT_EQ(w.saves, 1);
  // A second click sets the panel on again; it does not flip it.
  w.click("Reported spam");
  EXPECT_TRUE(w.settings.privacy_panel);
  // Once the user edits the address the label and its room go.
  w.state.address_text += "x";
  EXPECT_FALSE(w.shows("Reported spam"));
  EXPECT_FLOAT_EQ(w.width_of("Address and search bar") - with_label, 128);
}

TEST(AddressBar, KeyButtonOnlyOnASignInPageOutsideAPrivateWindow) {
  struct Case {
    bool form, is_private, shown;
  };
  for (const Case c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
    Window w;
    w.state.sign_in_form_seen = c.form;
    w.in.private_window = c.is_private;
    EXPECT_EQ(w.shows("Fill a saved password"), c.shown) << c.form << c.is_private;
    if (!c.shown) continue;
    std::vector<UiCommand> commands = w.click("Fill a saved password");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<command::RequestPasswordFill>(commands[0]));
  }
}

TEST(AddressBar, NarrowWindowKeepsA40PxFieldAndTheRowInsideTheWindow) {
  Window w(ImVec2(520, 700));
  EXPECT_FLOAT_EQ(w.width_of("Address and search bar"), 40);
  // Every control is still there to be clicked.
  EXPECT_EQ(w.click("Privacy dashboard").size(), 0u);
  EXPECT_TRUE(w.settings.privacy_panel);
}

TEST(AddressBar, TheFieldKeeps8192CharactersNotBytes) {
  Window w;
  w.state.address_text.clear();
  w.frame();
  w.state.focus_address = true;
  w.frame();
  w.frame();
  ASSERT_TRUE(w.state.address_focused);
  // Two-byte characters: a byte limit would stop at 4096 of them.
  std::string typed;
  for (int i = 0; i < 9000; ++i) typed += "\xD0\xB6";
  w.frame({ui::TextInputEvent{typed}});
  w.frame();
  EXPECT_EQ(w.state.address_text.size(), 8192u * 2);
  // Pasting more onto a full field adds nothing.
  w.frame({ui::TextInputEvent{"abc"}});
  w.frame();
  EXPECT_EQ(w.state.address_text.size(), 8192u * 2);
}

}  // namespace
}  // namespace kelvarin::ui
