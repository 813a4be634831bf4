// Which commands, given while Chromium starts, wait for it: the wait each
// kind declares, read against the active tab and a Navigate's resolution.
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "commands/engine_wait.h"
#include "kelvarin/tabs/tab_list.h"

namespace kelvarin::app {
namespace {

using testing_support::TestProfile;

// Only a Navigate carries text to resolve; for other kinds the target stays empty and the answer
// rests on the declared wait and the app's active tab.
bool waits(const BrowserApp& app, const UiCommand& command) {
  std::optional<NavigationTarget> target;
  if (const auto* navigate = std::get_if<command::Navigate>(&command)) target = resolve_navigation(navigate->text);
  return waits_for_engine(app, engine_wait_of(command), target);
}

TEST(EngineWait, EachKindWaitsAsItDeclaresForTheTabItIsGivenIn) {
  struct Case {
    std::string_view tab_address;
    UiCommand command;
    bool waits;
  };
  const Case cases[] = {
      {"kelvarin://home", command::Navigate{"https://example.test/"}, true},
      {"kelvarin://home", command::Navigate{"recipes for soup"}, true},  // a search is a web address
      {"kelvarin://home", command::Navigate{"kelvarin://settings"}, false},
      {"kelvarin://home", command::Navigate{"kelvarin games"}, true},
      {"kelvarin://home", command::Navigate{"javascript:alert(1)"}, false},  // refused, said at once
      {"kelvarin://home", command::GoBack{}, false},
      {"https://example.test/", command::GoBack{}, true},
      {"view-source:https://example.test/", command::GoForward{}, true},
      {"kelvarin://settings", command::GoForward{}, false},
      {"kelvarin://home", command::Reload{}, true},
      {"kelvarin://home", command::SearchInNewTab{"soup"}, true},
      {"kelvarin://home", command::ClearCookies{}, true},
      {"kelvarin://home", command::SaveAsPdf{}, true},
      {"kelvarin://home", command::NewTab{}, false},
      {"kelvarin://home", command::ClearHistory{}, false},
      {"kelvarin://home", command::Download{download_action::ClearFinished{}}, false},
  };
  TestProfile profile;
  std::unique_ptr<BrowserApp> app =
      create_app(profile.open(), StartOptions{}, nullptr, testing_support::without_engine());
  for (const Case& c : cases) {
    // Writing the address straight into the active tab loads nothing, so one app serves the whole
    // table. In a failure message, index() is the command's position in the variant and tells
    // which kind went wrong.
    tabs::active_tab_mut(app->profile.tabs).address = std::string(c.tab_address);
    EXPECT_EQ(waits(*app, c.command), c.waits) << c.tab_address << " kind " << c.command.index();
  }
}

}  // namespace
}  // namespace kelvarin::app
