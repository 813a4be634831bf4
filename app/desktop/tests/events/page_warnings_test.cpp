// The Shield's warnings are kept per tab: a background tab's warning never
// replaces the one of the tab in front, switching tabs shows each tab's own
// card, and a tab's warning goes with the tab.
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "kelvarin/tabs/tab_list.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "frame/ui_names.h"
#include "events/page_events.h"

namespace kelvarin::app {
namespace {

using testing_support::TestProfile;
using testing_support::TestWindow;
using testing_support::without_engine;

struct WarningWindow {
  TestProfile profile;
  TestWindow window;
  std::unique_ptr<BrowserApp> app = create_app(profile.open(), StartOptions{}, window.context(), without_engine());
  ui::AccessRecorder recorder;

  // The Fire button's restart starts this stand-in, never the test program.
  WarningWindow() {
    ui::set_access_recorder(&recorder);
    app->restart_program = "/bin/true";
  }
  ~WarningWindow() { ui::set_access_recorder(nullptr); }
  std::uint64_t open(std::string address) {
    EXPECT_TRUE(tabs::open_tab(app->profile.tabs, address));
    return app->profile.tabs.active;
  }
  void events(std::vector<engine::EngineEvent> list) {
    DeferredEventLists lists;
    apply_engine_events(*app, std::move(list), lists, Clock::now());
  }
  void frame() {
    recorder.begin_frame();
    window.frame(*app);
  }
  // The warning card's third button names what the card is about.
  std::string card_shown() {
    for (const ui::AccessNode& n : recorder.nodes()) {
      if (n.name == "Security settings") return "danger";
      if (n.name == "Adult-content settings") return "adult";
    }
    return "";
  }
};

TEST(PageWarnings, EachTabShowsItsOwnWarningAndABackgroundOneReplacesNothing) {
  WarningWindow w;
  const std::uint64_t a = w.open("https://a.test/");
  const std::uint64_t b = w.open("https://b.test/");
  dispatch_command(*w.app, command::SelectTab{a});
  w.events({engine::PageDangerFound{a, "Dangerous page", {"fake login"}, shield::WarningLevel::Danger}});
  // B is in the background when its page is found risky.
  w.events({engine::AdultContentFound{b, {"x"}}});
  w.frame();
  EXPECT_EQ(w.card_shown(), "danger");
  ASSERT_EQ(w.app->ui.content_warnings.size(), 2u);
  EXPECT_EQ(w.app->ui.content_warnings.at(a).text, "Dangerous page");

  dispatch_command(*w.app, command::SelectTab{b});
  w.frame();
  EXPECT_EQ(w.card_shown(), "adult");
  dispatch_command(*w.app, command::SelectTab{a});
  w.frame();
  EXPECT_EQ(w.card_shown(), "danger");

  // Dismissing or reloading one tab's warning leaves the other's.
  dispatch_command(*w.app, command::DismissContentWarning{a});
  w.frame();
  EXPECT_EQ(w.card_shown(), "");
  EXPECT_TRUE(w.app->page_warnings.contains(b));
  w.events({engine::PageDangerFound{a, "Dangerous page", {}, shield::WarningLevel::Danger},
            engine::LoadingStarted{b, false}});
  w.frame();
  EXPECT_EQ(w.card_shown(), "danger");
  EXPECT_FALSE(w.app->page_warnings.contains(b));
}

TEST(PageWarnings, ATabsWarningGoesWithTheTab) {
  WarningWindow w;
  const std::uint64_t a = w.open("https://a.test/");
  const std::uint64_t b = w.open("https://b.test/");
  w.events({engine::PageDangerFound{a, "Risky", {}, shield::WarningLevel::Warning},
            engine::PageDangerFound{b, "Risky too", {}, shield::WarningLevel::Warning}});
  dispatch_command(*w.app, command::CloseTab{b});
  w.frame();
  EXPECT_FALSE(w.app->page_warnings.contains(b));
  EXPECT_FALSE(w.app->ui.content_warnings.contains(b));
  EXPECT_TRUE(w.app->ui.content_warnings.contains(a));

  // A warning that arrives for a tab already closed is never shown, and a
  // later tab that gets the old id starts without it.
  w.events({engine::PageDangerFound{b, "Late", {}, shield::WarningLevel::Danger}});
  w.frame();
  EXPECT_FALSE(w.app->page_warnings.contains(b));
  dispatch_command(*w.app, command::ClearAllData{});
  w.frame();
  EXPECT_TRUE(w.app->page_warnings.empty());
  EXPECT_EQ(w.card_shown(), "");
}

}  // namespace
}  // namespace kelvarin::app
