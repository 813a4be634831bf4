// The cards of the settings screen, driven through the screen on a real
// profile: what each row shows, what a click or an edit stores and pushes.

#include <algorithm>

#include <gtest/gtest.h>

#include "kelvarin/ui/settings/settings_screen.h"
#include "settings_sections.h"
#include "support/settings_fixture.h"

namespace kelvarin::ui {
namespace {

using testing::Drawn;
using testing::SettingsFixture;
namespace cmd = ui::command;

template <typename T>
std::size_t count_of(const std::vector<ui::UiCommand>& commands) {
  return static_cast<std::size_t>(std::count_if(commands.begin(), commands.end(),
                                                [](const ui::UiCommand& c) { return std::holds_alternative<T>(c); }));
}

// The field left of a control whose label is `right_of`, at its height.
ImVec2 field_left_of(const Drawn& d, std::string_view right_of, float field_width) {
  const TracedText* t = d.text(right_of);
  EXPECT_NE(t, nullptr) << right_of;
  if (!t) return {};
  return ImVec2(t->min.x - 20 - field_width / 2, (t->min.y + t->max.y) / 2);
}

TEST(HomePageValue, OnlyInternalPagesAndAcceptableWebAddressesAreStored) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"kelvarin://history", "kelvarin://history"},
      {"  example.org  ", "https://example.org/"},
      {"http://example.org/start", "http://example.org/start"},
      {"news", std::nullopt},                          // a search, no dot
      {"example .org", std::nullopt},                  // a space
      {"ftp://example.org/", std::nullopt},            // not http or https
      {"https://user:pw@example.org/", std::nullopt},  // credentials would sit in the settings
      {"javascript:alert(1).x", std::nullopt},
      {"file:///etc/passwd.txt", std::nullopt},
      {"https://" + std::string(9000, 'a') + ".org/", std::nullopt},
  };
  for (const auto& [typed, want] : cases) EXPECT_EQ(settings::home_page_value(typed), want) << typed.substr(0, 40);
}

TEST(StartupCard, CommittedHomePageIsStoredOrRefusedAndTheFieldShowsTheStoredValue) {
  SettingsFixture f;
  f.frame();
  Drawn d = f.type_and_enter(field_left_of(f.last(), "Use Kelvarin home", 230), "example.org");
  EXPECT_EQ(f.profile().settings.homepage, "https://example.org/");
  EXPECT_EQ(f.ui.settings.homepage_text, "https://example.org/");
  EXPECT_EQ(f.stored().homepage, "https://example.org/");
  EXPECT_GE(d.saves, 1);

  d = f.type_and_enter(field_left_of(f.last(), "Use Kelvarin home", 230), "news");
  EXPECT_EQ(f.profile().settings.homepage, "https://example.org/");
  EXPECT_EQ(f.profile().status, "Enter a website address for the home page.");
  EXPECT_EQ(f.ui.settings.homepage_text, "https://example.org/");
  EXPECT_EQ(d.saves, 0);

  d = f.click("Use Kelvarin home");
  EXPECT_EQ(f.profile().settings.homepage, "kelvarin://home");
  EXPECT_EQ(f.ui.settings.homepage_text, "kelvarin://home");
  EXPECT_EQ(d.saves, 1);
}

// The Enter that commits the field raises the message; the same Enter must
// not close it again. A later key does.
TEST(StartupCard, AMessageRaisedByEnterStaysUntilALaterKey) {
  SettingsFixture f;
  f.with_status_message = true;
  f.frame();
  f.type_and_enter(field_left_of(f.last(), "Use Kelvarin home", 230), "news");
  ASSERT_EQ(f.profile().status, "Enter a website address for the home page.");
  EXPECT_TRUE(f.frame().shows("Enter a website address for the home page."));
  f.frame({KeyEvent{13, 40, 0, true, false}, KeyEvent{13, 40, 0, false, false}});
  f.frame();
  EXPECT_FALSE(f.profile().status.has_value());
}

TEST(LanguageCard, NoteFollowsTheCatalogueAndAChoiceOffersTheRestart) {
  const std::pair<std::string, std::string_view> notes[] = {
      {"sa", "Menus and settings use the closest available text for this language."},
      {"mni", "Menus and settings stay in English for this language for now; websites and spell-check use it."},
      {"sat", "Menus and settings stay in English for this language for now; websites and spell-check use it."},
      {"zz", "Menus and settings stay in English for this language for now; websites and spell-check use it."},
      {"hi", ""},
      {"en", ""},
  };
  SettingsFixture f;
  f.ui.settings.settings_search_text = "spell";
  for (const auto& [code, note] : notes) {
    f.profile().settings.language = code;
    Drawn d = f.frame();
    const std::vector<std::string> small = d.texts_at(11.5f);
    EXPECT_EQ(small.empty() ? std::string() : small.front(), note) << code;
  }
  f.profile().settings.language = "en";
  f.frame();
  Drawn d = f.click("मराठी");
  EXPECT_EQ(f.profile().settings.language, "mr");
  EXPECT_EQ(f.stored().language, "mr");
  EXPECT_TRUE(f.ui.settings.network_restart_pending);
  // Clicking the chosen chip again changes nothing.
  EXPECT_EQ(f.click("मराठी").saves, 0);
  f.ui.settings.settings_search_text.clear();
  f.ui.settings.settings_category = 6;
  EXPECT_TRUE(f.frame().shows("Restart to apply"));
}

TEST(SearchCard, SegmentStoresItsIdAndAnUnknownIdSelectsTheFirst) {
  SettingsFixture f;
  f.profile().settings.search_engine = "altavista";
  f.ui.settings.settings_search_text = "search engine";
  Drawn d = f.frame();
  EXPECT_EQ(d.text("Kelvarin")->color, kWhite);
  d = f.click("Brave Search");
  EXPECT_EQ(f.profile().settings.search_engine, "brave");
  EXPECT_EQ(d.saves, 1);
  // The selected segment again: stored again (no change of text, so no new row).
  d = f.click("Brave Search");
  EXPECT_EQ(f.profile().settings.search_engine, "brave");
}

TEST(FilterListName, HostAndLastPathPart) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://Filters.Example.org/filters/ads.txt", "filters.example.org / ads.txt"},
      {"https://filters.example.org/", "filters.example.org"},
      {"https://filters.example.org/lists/", "filters.example.org"},
      {"https://filters.example.org/a.txt?x=1#y", "filters.example.org / a.txt"},
      {"not a url", "Custom list"},
  };
  for (const auto& [address, name] : cases) EXPECT_EQ(settings::filter_list_name(address), name) << address;
}

TEST(AdBlockingCard, AddRefusesBadRepeatedAndTooManyListsInThatOrder) {
  SettingsFixture f;
  f.ui.settings.settings_search_text = "easylist";
  f.frame();
  struct Case {
    std::string typed;
    std::optional<std::string> status;  // none: added
  };
  const std::string bad = "Enter a web address (http or https) for the list.";
  const Case cases[] = {
      {"  https://lists.example.org/filters/ads.txt  ", std::nullopt},
      {"https://lists.example.org/filters/ads.txt", "That list is already added."},
      {"https://LISTS.example.org/filters/ads.txt", std::nullopt},  // no normalisation
      {"ftp://lists.example.org/a.txt", bad},
      {"lists.example.org/a.txt", bad},
      {"https://me:secret@lists.example.org/a.txt", bad},
      {"https://lists.example.org/" + std::string(600, 'a'), bad},
  };
  for (const Case& c : cases) {
    f.profile().status.reset();
    f.ui.settings.filter_list_address_text = c.typed;
    const std::size_t before = f.profile().settings.filter_lists.size();
    Drawn d = f.click("Add list");
    EXPECT_EQ(f.profile().status, c.status) << c.typed;
    EXPECT_EQ(f.profile().settings.filter_lists.size(), before + (c.status ? 0 : 1)) << c.typed;
    EXPECT_EQ(count_of<cmd::ApplyFilterLists>(d.commands), c.status ? 0u : 1u) << c.typed;
    EXPECT_EQ(f.ui.settings.filter_list_address_text.empty(), !c.status) << c.typed;
  }
  const core::FilterList& added = f.profile().settings.filter_lists[5];
  EXPECT_EQ(added.url, "https://lists.example.org/filters/ads.txt");
  EXPECT_EQ(added.name, "lists.example.org / ads.txt");
  EXPECT_TRUE(added.enabled);
  EXPECT_FALSE(added.builtin);
  EXPECT_EQ(f.stored().filter_lists.size(), 7u);

  // Up to 30 lists; an invalid address is still reported as such at the limit.
  auto& lists = f.profile().settings.filter_lists;
  while (lists.size() < 29) lists.push_back({"x", "https://x.example/" + std::to_string(lists.size()), true, false});
  f.ui.settings.filter_list_address_text = "https://x.example/29";
  f.click("Add list");
  EXPECT_EQ(lists.size(), 30u);
  f.ui.settings.filter_list_address_text = "ftp://x.example/30";
  f.click("Add list");
  EXPECT_EQ(f.profile().status, bad);
  f.ui.settings.filter_list_address_text = "https://x.example/30";
  f.click("Add list");
  EXPECT_EQ(f.profile().status, "You can subscribe to up to 30 lists.");
  EXPECT_EQ(lists.size(), 30u);
}

TEST(AdBlockingCard, RowsShowStatusSwitchAndRemove) {
  SettingsFixture f;
  auto& lists = f.profile().settings.filter_lists;
  lists.push_back({"mine", "https://mine.example/list.txt", true, false});
  lists.push_back({"other", "https://other.example/list.txt", true, false});
  f.ui.settings.filter_list_status_texts = {
      {"https://filters.adtidy.org/extension/ublock/filters/2.txt", "120 rules · updated today"},
      {lists[0].url, "120 rules · updated today"}};
  f.ui.settings.settings_category = 2;
  Drawn d = f.frame();
  // Built-in lists have no Remove; a disabled list without a status shows Off.
  EXPECT_EQ(d.count("Remove"), 2u);
  EXPECT_TRUE(d.shows("Off"));
  EXPECT_TRUE(d.shows("https://mine.example/list.txt\nWaiting…"));
  d = f.click("Remove");
  ASSERT_EQ(lists.size(), 6u);
  EXPECT_EQ(lists.back().name, "other");
  EXPECT_EQ(count_of<cmd::ApplyFilterLists>(d.commands), 1u);
  EXPECT_EQ(d.saves, 1);
  d = f.click_switch("Block ads with filter lists");
  EXPECT_FALSE(f.profile().settings.privacy.ad_filters);
  EXPECT_EQ(count_of<cmd::ApplyFilterLists>(d.commands), 1u);
  d = f.click("Update now");
  EXPECT_EQ(count_of<cmd::RefreshFilterLists>(d.commands), 1u);
  EXPECT_EQ(d.saves, 0);
}

TEST(ProtectionCard, NewProfileHasEverySwitchOnButStrictBlockingAndAFlipSavesWithoutACommand) {
  SettingsFixture f;
  f.ui.settings.settings_search_text = "block";
  f.frame();
  f.ui.settings.settings_category = 2;
  f.ui.settings.settings_search_text.clear();
  Drawn d = f.frame();
  // Look at the seven switches of the Protection card by their rows.
  const std::pair<std::string_view, bool> rows[] = {
      {"Block known trackers", true},
      {"Strict cross-site blocking", false},
      {"HTTPS-only mode", true},
      {"Remove tracking parameters", true},
      {"Send Do Not Track and Global Privacy Control", true},
      {"Block third-party cookies", true},
      {"Check pages for spam", true},
  };
  for (const auto& [title, on] : rows) {
    const TracedText* t = d.text(title);
    ASSERT_NE(t, nullptr) << title;
    bool found = false;
    for (const TracedRect& r : d.trace.rects)
      if (r.role.rfind("switch", 0) == 0 && r.min.y >= t->min.y - 20 && r.min.y <= t->max.y + 30) {
        EXPECT_EQ(r.role, on ? "switch on" : "switch off") << title;
        found = true;
        break;
      }
    EXPECT_TRUE(found) << title;
  }
  d = f.click_switch("Block third-party cookies");
  EXPECT_FALSE(f.profile().settings.privacy.block_third_party_cookies);
  EXPECT_FALSE(f.stored().privacy.block_third_party_cookies);
  EXPECT_EQ(d.saves, 1);
  EXPECT_TRUE(d.commands.empty());
}

TEST(HistoryCard, SliderLimitsAndTheStoredValueOutsideThem) {
  SettingsFixture f;
  f.ui.settings.settings_search_text = "keep";
  Drawn d = f.frame();
  EXPECT_TRUE(d.shows("90 days"));
  auto knob = [&] {
    for (const TracedRect& r : f.last().trace.rects)
      if (r.role == "knob") return r;
    ADD_FAILURE() << "no knob";
    return TracedRect{};
  };
  const TracedRect k = knob();
  const float track_left = (k.min.x + k.max.x) / 2 - 224.0f * 89 / 364;
  const float cy = (k.min.y + k.max.y) / 2;
  d = f.click_at(ImVec2(track_left - 6, cy));
  EXPECT_EQ(f.profile().settings.history_days, 1u);
  EXPECT_TRUE(f.last().shows("1 day"));
  EXPECT_EQ(f.stored().history_days, 1u);
  d = f.click_at(ImVec2(track_left + 224 + 7, cy));
  EXPECT_EQ(f.profile().settings.history_days, 365u);

  f.profile().settings.history_days = 0;
  EXPECT_TRUE(f.frame().shows("1 day"));
  f.profile().settings.history_days = 400;
  EXPECT_TRUE(f.frame().shows("365 days"));
  // A press at the right end picks the shown value: nothing is written.
  d = f.click_at(ImVec2(track_left + 224 + 7, cy));
  EXPECT_EQ(f.profile().settings.history_days, 400u);
  EXPECT_EQ(d.saves, 0);
}

TEST(ClearDataCard, ButtonsPushTheirCommandsAndSaveNothing) {
  SettingsFixture f;
  f.ui.settings.settings_search_text = "clear now";
  f.frame();
  const std::pair<std::string_view, std::size_t> buttons[] = {
      {"History", ui::UiCommand(cmd::ClearHistory{}).index()},
      {"Cached files", ui::UiCommand(cmd::ClearCache{}).index()},
      {"Cookies", ui::UiCommand(cmd::ClearCookies{}).index()},
  };
  for (const auto& [label, kind] : buttons) {
    Drawn d = f.click(label);
    ASSERT_EQ(d.commands.size(), 1u) << label;
    EXPECT_EQ(d.commands[0].index(), kind) << label;
    EXPECT_EQ(d.saves, 0) << label;
  }
}

TEST(ResetCard, AsksFirstAndTheResetEmptiesTheEditTextsAndRebuildsTheRules) {
  SettingsFixture f;
  f.ui.settings.settings_search_text = "reset";
  f.frame();
  f.profile().settings.proxy_mode = "manual";
  f.ui.settings.homepage_text = "https://old.example/";
  f.ui.settings.proxy_server_text = "old.example:8080";
  EXPECT_TRUE(f.click("Reset…").commands.empty());
  EXPECT_TRUE(f.last().shows("Yes, reset"));
  EXPECT_TRUE(f.click("Cancel").commands.empty());
  EXPECT_FALSE(f.ui.settings.reset_confirming);
  f.click("Reset…");
  Drawn d = f.click("Yes, reset");
  ASSERT_EQ(d.commands.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<cmd::ResetSettings>(d.commands[0]));
  EXPECT_TRUE(std::holds_alternative<cmd::ApplyFilterLists>(d.commands[1]));
  EXPECT_TRUE(f.ui.settings.homepage_text.empty());
  EXPECT_TRUE(f.ui.settings.proxy_server_text.empty());
  EXPECT_TRUE(f.ui.settings.network_restart_pending);
  EXPECT_FALSE(f.ui.settings.reset_confirming);
}

TEST(PermissionCards, BlockedKindsKeepOtherNamesAndSavedChoicesResetTheirExactNames) {
  SettingsFixture f;
  core::Settings& s = f.profile().settings;
  s.blocked_permissions = {"camera", "x-unknown", "camera"};
  f.ui.settings.settings_search_text = "camera";
  Drawn d = f.frame();
  f.click_switch("Camera");
  EXPECT_EQ(s.blocked_permissions, (std::vector<std::string>{"x-unknown"}));
  f.click_switch("Camera");
  EXPECT_EQ(s.blocked_permissions, (std::vector<std::string>{"x-unknown", "camera"}));
  EXPECT_EQ(f.stored().blocked_permissions, s.blocked_permissions);

  // No saved choices: the sentence only in card mode.
  EXPECT_FALSE(f.frame().shows("No saved choices. Sites ask you each time."));
  f.ui.settings.settings_search_text.clear();
  f.ui.settings.settings_category = 4;
  EXPECT_TRUE(f.frame().shows("No saved choices. Sites ask you each time."));

  s.site_permissions = {{"https://cam.example:8443", {{"camera", true}, {"odd-kind", false}}},
                        {"plainkey", {{"microphone", true}}}};
  d = f.frame();
  EXPECT_TRUE(d.shows("cam.example:8443"));
  EXPECT_TRUE(d.shows("plainkey"));
  EXPECT_TRUE(d.shows("odd-kind"));
  EXPECT_EQ(d.text("Allowed")->color, settings::kGreen);
  EXPECT_EQ(d.text("Blocked")->color, settings::kRed);
  d = f.click("Reset", 1);
  ASSERT_EQ(d.commands.size(), 1u);
  const auto& reset = std::get<cmd::ResetSitePermission>(d.commands[0]);
  EXPECT_EQ(reset.site, "https://cam.example:8443");
  EXPECT_EQ(reset.permission, "odd-kind");
  EXPECT_EQ(d.saves, 0);
}

TEST(DownloadsCard, ConnectionsAndTheDefaultFolder) {
  SettingsFixture f;
  f.ui.settings.settings_category = 5;
  for (std::uint32_t stored : {1u, 3u, 32u}) {
    f.profile().settings.download_pieces = stored;
    EXPECT_EQ(f.frame().text("Auto")->color, kWhite) << stored;
  }
  Drawn d = f.click("8");
  EXPECT_EQ(f.profile().settings.download_pieces, 8u);
  EXPECT_EQ(d.saves, 1);
  d = f.click("Auto");
  EXPECT_EQ(f.stored().download_pieces, 0u);
  // The folder row shows the manager's folder while none is chosen.
  EXPECT_TRUE(f.last().shows(f.ui.pages.download_folder_text));
  d = f.click("Use default");
  EXPECT_TRUE(d.commands.empty());
  EXPECT_EQ(d.saves, 0);
  f.profile().settings.download_dir = "/data/mine";
  core::save_settings(f.profile());
  f.frame();
  EXPECT_TRUE(f.last().shows("/data/mine"));
  d = f.click("Use default");
  EXPECT_EQ(count_of<cmd::ApplyDownloadFolder>(d.commands), 1u);
  EXPECT_EQ(d.saves, 1);
  EXPECT_TRUE(f.profile().settings.download_dir.empty());
  d = f.click("Open downloads");
  ASSERT_EQ(d.commands.size(), 1u);
  EXPECT_EQ(std::get<cmd::Navigate>(d.commands[0]).text, "kelvarin://downloads");
}

TEST(AboutCategory, ProfileFactsButtonsAndTheFeatureTable) {
  {
    SettingsFixture f;
    f.ui.settings.settings_category = 7;
    f.ui.settings.engine_version_text = "Chromium 120.0.6099.224";
    Drawn d = f.frame();
    EXPECT_TRUE(d.shows("Chromium 120.0.6099.224"));
    EXPECT_TRUE(d.shows(f.profile().folder->string()));
    EXPECT_FALSE(d.shows("Implemented"));
    EXPECT_EQ(count_of<cmd::OpenDataFolder>(f.click("Open data folder").commands), 1u);
    d = f.click("About page");
    EXPECT_EQ(std::get<cmd::Navigate>(d.commands.at(0)).text, "kelvarin://about");
    f.click("Feature availability");
    EXPECT_EQ(f.frame().count("Implemented"), 16u);
    EXPECT_EQ(f.frame().count("Planned"), 1u);  // stays open
  }
  SettingsFixture priv(true);
  priv.ui.settings.settings_category = 9;  // above 6: About
  Drawn d = priv.frame();
  EXPECT_TRUE(d.shows("Private window (nothing is saved)"));
  EXPECT_FALSE(d.shows("Open data folder"));
  EXPECT_TRUE(d.shows("About page"));
}

}  // namespace
}  // namespace kelvarin::ui
