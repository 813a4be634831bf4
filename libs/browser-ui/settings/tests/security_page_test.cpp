// The security page on a real profile: the summary, the switches, the
// keywords, the threat lists and the two lists, from a Shield snapshot.

#include "kelvarin/ui/settings/security_page.h"

#include <gtest/gtest.h>

#include "settings_parts.h"
#include "support/settings_fixture.h"

namespace kelvarin::ui {
namespace {

using testing::Drawn;
using testing::Page;
using testing::SettingsFixture;
namespace cmd = ui::command;

shield::QuarantineEntry entry(std::string id, std::string name, std::vector<std::string> reasons,
                              std::string path = {}) {
  shield::QuarantineEntry e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.reasons = std::move(reasons);
  e.original_path = std::move(path);
  e.time = 1'700'000'000;
  return e;
}

const TracedRect* rect(const Drawn& d, std::string_view role) {
  for (const TracedRect& r : d.trace.rects)
    if (r.role == role) return &r;
  return nullptr;
}

TEST(SecurityPage, SummaryTitleAndBadgeFollowTheCountersAndTheQuarantine) {
  struct Case {
    std::uint64_t threats, sites, pages, scanned;
    bool quarantined;
    std::string_view title;
    ImU32 badge;
  };
  const Case cases[] = {
      {0, 0, 0, 0, false, "You are protected", settings::kGreen},
      {0, 0, 0, 40, false, "You are protected", settings::kGreen},  // scanning alone changes nothing
      {0, 0, 0, 0, true, "Protected · files in quarantine", settings::kAmber},
      {1, 0, 0, 1, false, "Shield stopped threats for you", settings::kAmber},
      {0, 2, 0, 0, true, "Shield stopped threats for you", settings::kAmber},
      {0, 0, 3, 0, false, "Shield stopped threats for you", settings::kAmber},
  };
  SettingsFixture f(false, Page::Security);
  for (const Case& c : cases) {
    ui::ShieldSnapshot& s = f.ui.settings.shield;
    s.file_threats_found = c.threats;
    s.sites_blocked = c.sites;
    s.pages_flagged = c.pages;
    s.files_scanned = c.scanned;
    s.quarantine.clear();
    if (c.quarantined) s.quarantine.push_back(entry("a1", "bad.exe", {"Known malware"}));
    Drawn d = f.frame();
    EXPECT_TRUE(d.shows(c.title)) << c.title;
    ASSERT_NE(rect(d, "badge"), nullptr);
    EXPECT_EQ(rect(d, "badge")->fill, c.badge) << c.title;
    EXPECT_TRUE(d.shows(std::to_string(c.scanned)));
    EXPECT_TRUE(d.shows(c.quarantined ? "Quarantine (1)" : "Quarantine (0)"));
  }
}

TEST(SecurityPage, ScanButtonsProgressAndTheThreatListCard) {
  SettingsFixture f(false, Page::Security);
  ui::ShieldSnapshot& s = f.ui.settings.shield;
  s.threat_lists.host_count = 1021;
  s.threat_lists.link_count = 5;
  s.threat_lists.hash_count = 7;
  s.threat_lists.last_error = std::string(200, 'e');
  Drawn d = f.frame();
  EXPECT_TRUE(d.shows("1021 malware sites · 5 dangerous links · 7 known malware files. Updated not yet."));
  EXPECT_TRUE(d.shows("Last update problem: " + std::string(120, 'e')));
  EXPECT_TRUE(d.shows("ClamAV: not installed on this computer."));
  EXPECT_FALSE(d.shows("Scanning 2 file(s)…"));
  EXPECT_TRUE(std::holds_alternative<cmd::ScanFile>(f.click("Scan a file…").commands.at(0)));
  EXPECT_EQ(f.click("Scan Downloads folder").commands.size(), 1u);
  EXPECT_EQ(f.click("Update now").commands.size(), 1u);
  s.threat_lists.busy = true;
  s.scans_running = 2;
  s.second_opinion = shield::SecondOpinionState::Available;
  d = f.frame();
  EXPECT_TRUE(d.shows("Scanning 2 file(s)…"));
  EXPECT_TRUE(d.shows("ClamAV: available as a second opinion."));
  EXPECT_TRUE(f.click("Updating…").commands.empty());
}

// Installed without signatures, or switched off by a failure, is not "not installed".
TEST(SecurityPage, TheSecondOpinionLineTellsWhyItIsOff) {
  SettingsFixture f(false, Page::Security);
  const std::pair<shield::SecondOpinionState, std::string_view> cases[] = {
      {shield::SecondOpinionState::NotInstalled, "ClamAV: not installed on this computer."},
      {shield::SecondOpinionState::NoDatabase, "ClamAV: installed, but it has no virus signatures yet."},
      {shield::SecondOpinionState::TurnedOff, "ClamAV: turned off for this session after it failed to run."},
  };
  for (const auto& [state, line] : cases) {
    f.ui.settings.shield.second_opinion = state;
    EXPECT_TRUE(f.frame().shows(line)) << line;
  }
}

TEST(SecurityPage, ASwitchSavesInItsFrame) {
  SettingsFixture f(false, Page::Security);
  f.frame();
  for (std::string_view title :
       {"Block dangerous sites", "Use ClamAV too", "Quarantine dangerous files automatically"}) {
    Drawn d = f.click_switch(title);
    EXPECT_EQ(d.saves, 1) << title;
    EXPECT_TRUE(d.commands.empty()) << title;
  }
  const core::Settings stored = f.stored();
  EXPECT_FALSE(stored.shield_block_sites);
  EXPECT_FALSE(stored.shield_use_defender);
  EXPECT_FALSE(stored.shield_auto_quarantine);
  EXPECT_TRUE(stored.shield_warn_pages);
  EXPECT_EQ(f.frame().saves, 0);
}

TEST(AdultKeywords, AddingTrimsLowersAndRefusesShortLongRepeatedAndTooMany) {
  struct Case {
    std::string typed;
    bool added;
    std::string field_after;  // what stays in the field
  };
  const Case cases[] = {
      {"  Two Words  ", true, ""},
      {"ab", false, "ab"},       // 2 bytes
      {"éa", true, ""},          // 2 characters, 3 bytes
      {"TWO WORDS", false, ""},  // its lower case is stored: dropped
      {std::string(101, 'x'), false, std::string(101, 'x')},
      {std::string(100, 'y'), true, ""},
  };
  std::vector<std::string> keywords;
  for (const Case& c : cases) {
    std::string field = c.typed;
    EXPECT_EQ(add_adult_keyword_text(field, keywords), c.added) << c.typed;
    EXPECT_EQ(field, c.field_after) << c.typed;
  }
  EXPECT_EQ(keywords, (std::vector<std::string>{"two words", "éa", std::string(100, 'y')}));
  std::vector<std::string> full(200, "w");
  for (std::size_t i = 0; i < full.size(); ++i) full[i] += std::to_string(i);
  std::string field = "another";
  EXPECT_FALSE(add_adult_keyword_text(field, full));
  EXPECT_TRUE(field.empty());
  EXPECT_EQ(full.size(), 200u);
}

TEST(AdultKeywords, ChipsRemoveTheirKeywordAndTheButtonAdds) {
  SettingsFixture f(false, Page::Security);
  f.profile().settings.shield_adult_keywords = {"alpha", "beta", "gamma"};
  f.frame();
  Drawn d = f.click("beta");
  EXPECT_EQ(f.profile().settings.shield_adult_keywords, (std::vector<std::string>{"alpha", "gamma"}));
  EXPECT_EQ(f.stored().shield_adult_keywords, f.profile().settings.shield_adult_keywords);
  EXPECT_EQ(d.saves, 1);
  f.ui.settings.shield_keyword_input = " Delta ";
  d = f.click("Add");
  EXPECT_EQ(f.profile().settings.shield_adult_keywords.back(), "delta");
  EXPECT_TRUE(f.ui.settings.shield_keyword_input.empty());
  EXPECT_EQ(d.saves, 1);
  f.ui.settings.shield_keyword_input = "DELTA";
  EXPECT_EQ(f.click("Add").saves, 0);
  EXPECT_TRUE(f.ui.settings.shield_keyword_input.empty());
}

TEST(QuarantineList, RowsShowThreeReasonsACutPathAndPushTheirIds) {
  SettingsFixture f(false, Page::Security);
  Drawn d = f.frame();
  EXPECT_TRUE(
      d.shows("Nothing is in quarantine. Dangerous files that Shield finds are kept here, safely locked away."));
  EXPECT_TRUE(d.shows("Files you download or scan will appear here."));
  const std::string path(120, 'p');
  f.ui.settings.shield.quarantine = {entry("q1", "first.exe", {"r1", "r2", "r3", "r4", "r5"}, path),
                                     entry("q2", "second.exe", {"only"})};
  d = f.frame();
  EXPECT_TRUE(d.shows("• r3"));
  EXPECT_FALSE(d.shows("• r4"));
  EXPECT_TRUE(d.shows("From " + std::string(90, 'p')));
  EXPECT_EQ(d.count("Delete for good"), 2u);
  EXPECT_EQ(d.count("From " + std::string(90, 'p')), 1u);  // the second has no path
  d = f.click("Restore", 1);
  EXPECT_EQ(std::get<cmd::RestoreFromQuarantine>(d.commands.at(0)).id, "q2");
  d = f.click("Delete for good", 0);
  EXPECT_EQ(std::get<cmd::DeleteFromQuarantine>(d.commands.at(0)).id, "q1");
  EXPECT_EQ(d.saves, 0);
}

TEST(RecentScans, NewestTwentyFiveWithCutNamesAndLevelColours) {
  SettingsFixture f(false, Page::Security);
  auto& log = f.ui.settings.shield.scan_log;
  using shield::ScanStatus;
  const ScanStatus kinds[] = {ScanStatus::Clean, ScanStatus::Warning, ScanStatus::Danger, ScanStatus::CouldNotScan};
  for (int i = 0; i < 30; ++i)
    log.push_back({"file" + std::to_string(i) + ".zip", "No threats found.", 1'700'000'000, kinds[i % 4]});
  log.push_back({std::string(60, 'n'), "Could not read the file.", 1'700'000'000, ScanStatus::CouldNotScan});
  Drawn d = f.frame();
  EXPECT_TRUE(d.shows(std::string(48, 'n')));
  EXPECT_FALSE(d.shows("file5.zip"));  // older than the newest 25
  EXPECT_TRUE(d.shows("file6.zip"));
  std::vector<ImU32> dots;
  for (const TracedRect& r : d.trace.rects)
    if (r.role == "scan dot") dots.push_back(r.fill);
  ASSERT_EQ(dots.size(), 25u);
  EXPECT_EQ(dots[0], settings::kGrey);   // the unreadable one, newest
  EXPECT_EQ(dots[1], settings::kAmber);  // file29: a warning
  EXPECT_EQ(dots[2], settings::kGreen);  // file28: clean
  EXPECT_EQ(dots[3], settings::kGrey);   // file27: could not scan
  EXPECT_EQ(dots[4], settings::kRed);    // file26: a danger
}

}  // namespace
}  // namespace kelvarin::ui
