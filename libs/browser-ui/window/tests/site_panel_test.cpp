// The site panel: what it decides (tables of cases) and what a click in it
// does, in a context without a renderer.

#include "kelvarin/ui/window/site_panel.h"

#include <gtest/gtest.h>

#include "kelvarin/core/site_permissions.h"
#include "support/described.h"

namespace kelvarin::ui {
namespace {

using testing::DescribedFrames;

// The limit itself is excluded: 1120 hides the panel and 1121 shows it. With the setting off no
// width brings it back.
TEST(SitePanelRules, ShownOnlyInWindowsWiderThan1120) {
  EXPECT_TRUE(site_panel_shown(true, 1121));
  EXPECT_FALSE(site_panel_shown(true, 1120));
  EXPECT_FALSE(site_panel_shown(false, 1600));
}

// Errors change the result only on a secure connection. Without one the state is NotSecure whether
// or not errors are listed; with one, a single error turns Secure into Problem.
TEST(SitePanelRules, ConnectionStateAndBox) {
  struct Case {
    bool secure;
    std::vector<std::string> errors;
    ConnectionKind kind;
    std::string_view title;
    ImU32 text, fill;
  };
  for (const Case& c : {Case{false,
                             {},
                             ConnectionKind::NotSecure,
                             "Not secure",
                             IM_COL32(176, 48, 24, 255),
                             IM_COL32(255, 232, 226, 255)},
                        Case{false,
                             {"Weak key"},
                             ConnectionKind::NotSecure,
                             "Not secure",
                             IM_COL32(176, 48, 24, 255),
                             IM_COL32(255, 232, 226, 255)},
                        Case{true,
                             {},
                             ConnectionKind::Secure,
                             "Secure connection",
                             IM_COL32(20, 120, 76, 255),
                             IM_COL32(223, 246, 234, 255)},
                        Case{true,
                             {"Certificate is expired or not yet valid"},
                             ConnectionKind::Problem,
                             "Certificate problem",
                             IM_COL32(150, 92, 0, 255),
                             IM_COL32(255, 240, 214, 255)}}) {
    SiteSecurity s;
    s.secure = c.secure;
    s.errors = c.errors;
    EXPECT_EQ(connection_kind(s), c.kind);
    // The box is looked up from the expected kind, not from the computed one, so a failure in one
    // step does not hide or cause a failure in the other.
    BoxLook look = connection_box(c.kind);
    EXPECT_EQ(look.title, c.title);
    EXPECT_EQ(look.text_color, c.text);
    EXPECT_EQ(look.fill, c.fill);
  }
}

TEST(SitePanelRules, SpamBoxPerState) {
  using privacy::SpamState;
  struct Case {
    std::optional<SpamState> state;
    std::string_view title;
  };
  // A verdict that has not arrived reads the same as one still in progress.
  for (const Case& c : {Case{std::nullopt, "Checking\xE2\x80\xA6"}, Case{SpamState::Checking, "Checking\xE2\x80\xA6"},
                        Case{SpamState::Clean, "No spam reports"}, Case{SpamState::Spam, "Reported as spam"},
                        Case{SpamState::CheckFailed, "Couldn\xE2\x80\x99t check"}}) {
    std::optional<privacy::SpamVerdict> v;
    if (c.state) v = privacy::SpamVerdict{*c.state, ""};
    EXPECT_EQ(spam_box(v).title, c.title);
  }
}

// The reasons are tried in a fixed order: checking switched off, then a private window, then the
// address. The first case is both off and private and gets the "off" note. No note at all means
// the page can be checked.
TEST(SitePanelRules, SpamNoteInItsOrder) {
  struct Case {
    bool on;
    bool priv;
    std::string_view address;
    std::optional<std::string_view> note;
  };
  for (const Case& c :
       {Case{false, true, "https://example.org/", "Spam checking is off for this browser."},
        Case{true, true, "https://example.org/", "Spam checking is not used in private windows."},
        Case{true, false, "http://localhost:8080/",
             "Kelvarin doesn\xE2\x80\x99t check internal or private-network pages."},
        Case{true, false, "kelvarin://home", "Kelvarin doesn\xE2\x80\x99t check internal or private-network pages."},
        Case{true, false, "https://example.org/", std::nullopt}}) {
    EXPECT_EQ(spam_check_note(c.on, c.priv, c.address), c.note) << c.address;
  }
}

// Clipboard is stored before Camera but comes out after it, because the list follows the numbers
// of the kinds (0, then 4) and not the order of saving. The choice for b.example must not appear
// under a.example.
TEST(SitePanelRules, SavedChoicesFollowTheKindsOrder) {
  core::Settings s;
  core::set_site_permission(s, "https://a.example", core::PermissionKind::Clipboard, true);
  core::set_site_permission(s, "https://a.example", core::PermissionKind::Camera, false);
  core::set_site_permission(s, "https://b.example", core::PermissionKind::Location, true);
  auto choices = saved_choices(s, "https://a.example");
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].kind, 0);
  EXPECT_FALSE(choices[0].allowed);
  EXPECT_EQ(choices[1].kind, 4);
  EXPECT_TRUE(choices[1].allowed);
  EXPECT_TRUE(saved_choices(s, "https://c.example").empty());
}

// The lines are derived from the switches handed in. With no WebRTC policy in the list the value
// is "Not restricted", not blank.
TEST(SitePanelRules, EngineLinesComeFromItsSwitches) {
  std::vector<EngineSwitchView> ours = {{"force-webrtc-ip-handling-policy", "disable_non_proxied_udp"}};
  std::vector<EngineSwitchView> loose = {{"no-sandbox", std::nullopt}, {"ignore-certificate-errors", std::nullopt}};
  EXPECT_EQ(engine_privacy_lines(ours)[0].value, "Proxied only");
  EXPECT_EQ(engine_privacy_lines(loose)[0].value, "Not restricted");
  // A certificate line is added only when checking is bypassed, so the normal list has one
  // security line and the loose one has two.
  EXPECT_EQ(engine_security_lines(ours).size(), 1u);
  EXPECT_EQ(engine_security_lines(ours)[0].value, "On");
  ASSERT_EQ(engine_security_lines(loose).size(), 2u);
  EXPECT_EQ(engine_security_lines(loose)[0].value, "Off");
  EXPECT_EQ(engine_security_lines(loose)[1].value, "Bypassed");
  EXPECT_TRUE(certificates_verified(ours));
  EXPECT_FALSE(certificates_verified(loose));
  EXPECT_EQ(chain_text(1), "1 certificates");
}

// The panel's input points at the fixture's own settings, security and verdict, so a test can
// change these after SetUp and the next frame sees it. The panel writes back through the same
// settings, and saves counts its calls to the save callback.
class SitePanelFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    in.settings = &settings;
    in.save_settings = [this] { ++saves; };
    in.address = "https://example.org/page";
    in.security = &security;
    // Points at the optional itself, which starts empty: no verdict yet.
    in.spam_verdict = &verdict;
  }
  std::vector<ui::UiCommand> frame(std::vector<InputEvent> events = {}) {
    std::vector<ui::UiCommand> commands;
    ui.frame([&] { site_panel(tab, in, commands); }, std::move(events));
    return commands;
  }
  // A click lands in the frame after the one that received it.
  std::vector<ui::UiCommand> click(std::string_view name) {
    auto first = frame(ui.click(name));
    EXPECT_TRUE(first.empty());
    return frame();
  }
  DescribedFrames ui{ImVec2(258, 1400)};
  core::Settings settings;
  std::optional<SiteSecurity> security;
  std::optional<privacy::SpamVerdict> verdict;
  SitePanelInput in;
  // The chosen tab, kept between frames and written by the panel on a click. Tests set it directly
  // to start on another body: 1 is Security, and 2 holds the stored permissions and the spam
  // check.
  std::uint64_t tab = 0;
  int saves = 0;
};

TEST_F(SitePanelFrames, ASwitchSavesAndReloadsOnce) {
  frame();
  // The switch starts on, so the click must turn it off.
  ASSERT_TRUE(settings.privacy.https_only);
  auto commands = click("HTTPS-only mode");
  EXPECT_FALSE(settings.privacy.https_only);
  EXPECT_EQ(saves, 1);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ui::command::Reload>(commands[0]));
  // A further frame without input must not repeat the reload or the save.
  EXPECT_TRUE(frame().empty());
  EXPECT_EQ(saves, 1);
}

TEST_F(SitePanelFrames, SettingsButtonNavigatesAndClosingSaves) {
  frame();
  auto commands = click("Manage privacy settings");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<ui::command::Navigate>(commands[0]).text, "kelvarin://settings");
  // Going to the settings page saves nothing, so the single save counted below belongs to the
  // close button.
  EXPECT_EQ(saves, 0);
  click("Close privacy panel");
  EXPECT_FALSE(settings.privacy_panel);
  EXPECT_EQ(saves, 1);
}

TEST_F(SitePanelFrames, ChoosingATabShowsItsBodyInTheSameFrame) {
  SiteSecurity s;
  s.secure = true;
  s.subject_name = "example.org";
  // The length of a SHA-256 fingerprint written as hex pairs with separators: 32 * 2 + 31 = 95.
  s.sha256_fingerprint = std::string(95, 'A');
  security = s;
  frame();
  frame(ui.click("Security"));
  // The frame that receives the click leaves the tab as it was; the change comes in the next one,
  // together with the new body.
  EXPECT_EQ(tab, 0u);
  frame();
  EXPECT_EQ(tab, 1u);
  // The Security body was drawn in the frame the tab was chosen.
  EXPECT_NE(ui.node("Copy fingerprint"), nullptr);
  // The previous body is gone in that same frame, so the two are never drawn together here.
  EXPECT_EQ(ui.node("HTTPS-only mode"), nullptr);
}

// The certificate data and the Security tab are both in place, as in the test above where the copy
// button appears. Only the internal address differs, so that alone must hide it.
TEST_F(SitePanelFrames, InternalPagesShowNoCertificate) {
  SiteSecurity s;
  s.secure = true;
  s.sha256_fingerprint = std::string(95, 'A');
  s.subject_name = "x";
  security = s;
  tab = 1;
  in.address = "kelvarin://settings";
  frame();
  EXPECT_EQ(ui.node("Copy fingerprint"), nullptr);
}

TEST_F(SitePanelFrames, ResetNamesTheStoredPermission) {
  // Stored under the origin, while the page address in the fixture has "/page" after it. The panel
  // has to cut the address down to the origin to find this entry, and the reset command must name
  // that origin too.
  core::set_site_permission(settings, "https://example.org", core::PermissionKind::MultipleDownloads, false);
  tab = 2;
  verdict = privacy::SpamVerdict{privacy::SpamState::Clean, ""};
  frame();
  auto commands = click("Reset");
  ASSERT_EQ(commands.size(), 1u);
  auto reset = std::get<ui::command::ResetSitePermission>(commands[0]);
  EXPECT_EQ(reset.site, "https://example.org");
  // The permission travels by its stored name, not by the number of its kind.
  EXPECT_EQ(reset.permission, "multiple-downloads");
  commands = click("Check again");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ui::command::RecheckSpam>(commands[0]));
}

// A private window is never checked, so there is nothing to run again, but the switch belongs to
// the whole browser and still works and saves from here.
TEST_F(SitePanelFrames, PrivateWindowsOfferNoCheckButTheSwitch) {
  in.private_window = true;
  tab = 2;
  frame();
  EXPECT_EQ(ui.node("Check again"), nullptr);
  // Confirms that the body with the spam controls was drawn, so the missing button above is not
  // just an empty panel.
  ASSERT_NE(ui.node("Check pages for spam"), nullptr);
  click("Check pages for spam");
  EXPECT_FALSE(settings.spam_check);
  EXPECT_EQ(saves, 1);
}

}  // namespace
}  // namespace kelvarin::ui
