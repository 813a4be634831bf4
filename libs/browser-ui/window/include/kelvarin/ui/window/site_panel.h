#pragma once
// The site panel at the window's right edge: what the active page asked
// for and what was blocked, the connection and its certificate, the spam
// verdict and the permissions saved for the site. Its three tab bodies live
// in site_panel_privacy.cpp, site_panel_security.cpp and site_panel_info.cpp;
// the row builders they share are here. UI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "kelvarin/core/settings.h"
#include "kelvarin/privacy/request_stats.h"
#include "kelvarin/privacy/spam_check.h"
#include "kelvarin/ui/foundation/ui_command.h"
#include "kelvarin/ui/foundation/widgets.h"

namespace kelvarin::ui {

enum class SitePanelTab : std::uint64_t { Privacy = 0, Security = 1, SiteInfo = 2 };

// What the engine reports about the active page's connection; the frame
// update copies it in while the Security tab is on screen.
struct SiteSecurity {
  std::string tls_version;
  std::vector<std::string> errors;  // one sentence per certificate problem
  bool secure = false;
  bool extended_validation = false;
  std::string subject_name, subject_organization;
  std::string issuer_name, issuer_organization;
  std::string valid_from, valid_until;
  std::string serial_number;
  std::string sha256_fingerprint;
  std::uint64_t chain_length = 0;
};

// One switch the engine was started with (name without dashes).
struct EngineSwitchView {
  std::string name;
  std::optional<std::string> value;
};

// What the panel reads each frame besides the UI state.
struct SitePanelInput {
  core::Settings* settings = nullptr;  // switched in place, then saved
  std::function<void()> save_settings;
  std::string address;  // the active tab's
  std::string profile_name;
  bool private_window = false;
  privacy::PageRequestStats stats;  // all zero while the engine is not running
  std::string notice;
  // The switches of the running engine; absent while there is none, and
  // then the lines that describe the engine are left out.
  std::optional<std::vector<EngineSwitchView>> engine_switches;
  std::string spam_service_host = "kelvarin.com";
  const std::optional<SiteSecurity>* security = nullptr;
  const std::optional<privacy::SpamVerdict>* spam_verdict = nullptr;
};

inline constexpr float kSitePanelWidth = 292;
// The panel shows only in windows wider than this.
inline constexpr float kSitePanelMinWindow = 1120;
bool site_panel_shown(bool privacy_panel, float window_width);

// The panel body, inside the side panel the window created.
void site_panel(std::uint64_t& tab, const SitePanelInput& in, std::vector<ui::UiCommand>& commands);

// ---- Pure parts, checked value by value --------------------------------

enum class ConnectionKind : std::uint8_t { NotSecure, Secure, Problem };
ConnectionKind connection_kind(const SiteSecurity& s);

struct BoxLook {
  std::string_view title;
  std::string_view text;
  ImU32 text_color;
  ImU32 fill;
};
BoxLook connection_box(ConnectionKind kind);
// No verdict yet counts as a check in progress.
BoxLook spam_box(const std::optional<privacy::SpamVerdict>& verdict);

// The sentence shown instead of the spam box, or nothing when the box shows.
std::optional<std::string_view> spam_check_note(bool spam_check, bool private_window, std::string_view address);

struct SavedChoice {
  std::uint8_t kind = 0;  // the permission kind
  bool allowed = false;
};
// The choices stored for the site, in the order of the kinds.
std::vector<SavedChoice> saved_choices(const core::Settings& settings, std::string_view site);

// A caption and its value describing the engine as it was started.
struct StatusLine {
  std::string caption;
  std::string value;
};
std::vector<StatusLine> engine_privacy_lines(const std::vector<EngineSwitchView>& switches);
std::vector<StatusLine> engine_security_lines(const std::vector<EngineSwitchView>& switches);
// True when certificate errors are not bypassed by a switch.
bool certificates_verified(const std::vector<EngineSwitchView>& switches);

// "12 certificates"; always the plural.
std::string chain_text(std::uint64_t length);

// ---- Rows the tabs share -------------------------------------------------

void panel_text_row(std::string_view caption, std::string_view value);
bool panel_switch_row(std::string_view caption, bool& value);
void panel_detail_row(std::string_view caption, std::string_view value);
// A label in the bold cut.
void strong_label(std::string_view text, float size, std::optional<ImU32> color = {});
// A label that wraps at the available width, translated.
void wrapped_label(std::string_view text, float size, std::optional<ImU32> color = {});
void panel_space(float y);

// The tab bodies.
void site_panel_privacy(const SitePanelInput& in, std::vector<ui::UiCommand>& commands);
void site_panel_security(const SitePanelInput& in);
void site_panel_info(const SitePanelInput& in, std::vector<ui::UiCommand>& commands);

inline constexpr ImU32 kNavy = IM_COL32(16, 36, 88, 255);

}  // namespace kelvarin::ui
