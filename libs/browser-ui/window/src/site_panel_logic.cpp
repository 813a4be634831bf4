// What the site panel decides before it draws: the connection's state and
// the looks of its boxes, which spam note applies, the saved choices of a
// site, and the lines that describe the engine from its switches.

#include <algorithm>

#include "kelvarin/core/site_permissions.h"
#include "kelvarin/ui/window/site_panel.h"

namespace kelvarin::ui {
namespace {

// Turns settings, verdicts and engine switches into the titles, colours, notes and rows that the
// panel's tabs draw, and draws nothing itself. The functions keep no state, so a tab can call them
// again on each frame. Those that read engine switches go through find_switch, which returns null
// for an absent name and otherwise a pointer into the caller's vector, valid only while that
// vector is unchanged.
const EngineSwitchView* find_switch(const std::vector<EngineSwitchView>& switches, std::string_view name) {
  auto it = std::find_if(switches.begin(), switches.end(), [&](const EngineSwitchView& s) { return s.name == name; });
  return it == switches.end() ? nullptr : &*it;
}

}  // namespace

ConnectionKind connection_kind(const SiteSecurity& s) {
  // Tested first, so an unencrypted connection that also lists errors is NotSecure, not Problem.
  if (!s.secure) return ConnectionKind::NotSecure;
  return s.errors.empty() ? ConnectionKind::Secure : ConnectionKind::Problem;
}

BoxLook connection_box(ConnectionKind kind) {
  switch (kind) {
    case ConnectionKind::Secure:
      return {"Secure connection", "", IM_COL32(20, 120, 76, 255), IM_COL32(223, 246, 234, 255)};
    case ConnectionKind::Problem:
      return {"Certificate problem", "", IM_COL32(150, 92, 0, 255), IM_COL32(255, 240, 214, 255)};
    // Leaves the switch for the return below, which also catches a value outside the enum, so the
    // fallback is the warning look.
    case ConnectionKind::NotSecure: break;
  }
  return {"Not secure", "", IM_COL32(176, 48, 24, 255), IM_COL32(255, 232, 226, 255)};
}

BoxLook spam_box(const std::optional<privacy::SpamVerdict>& verdict) {
  // No verdict yet looks the same as a check in progress.
  const privacy::SpamState state = verdict ? verdict->state : privacy::SpamState::Checking;
  switch (state) {
    case privacy::SpamState::Clean:
      return {"No spam reports", "Kelvarin has no spam reports for this address.", IM_COL32(20, 120, 76, 255),
              IM_COL32(223, 246, 234, 255)};
    case privacy::SpamState::Spam:
      return {"Reported as spam",
              "Be careful. Don\xE2\x80\x99t enter passwords, card numbers or personal details on this site.",
              IM_COL32(176, 48, 24, 255), IM_COL32(255, 232, 226, 255)};
    case privacy::SpamState::CheckFailed:
      return {"Couldn\xE2\x80\x99t check", "Kelvarin\xE2\x80\x99s safety service couldn\xE2\x80\x99t be reached.",
              kMutedText, IM_COL32(240, 238, 248, 255)};
    case privacy::SpamState::Checking: break;
  }
  return {"Checking\xE2\x80\xA6", "Asking Kelvarin about this address.", kMutedText, IM_COL32(240, 238, 248, 255)};
}

std::optional<std::string_view> spam_check_note(bool spam_check, bool private_window, std::string_view address) {
  // The first reason that applies wins: a private window with checking switched off reads "off".
  // The views returned point at string literals, so they outlive the call.
  if (!spam_check) return "Spam checking is off for this browser.";
  if (private_window) return "Spam checking is not used in private windows.";
  if (!privacy::spam_check_key(address)) return "Kelvarin doesn\xE2\x80\x99t check internal or private-network pages.";
  return std::nullopt;
}

std::vector<SavedChoice> saved_choices(const core::Settings& settings, std::string_view site) {
  std::vector<SavedChoice> out;
  // The bound has to match the labels in the Info tab that are indexed by kind. Kinds never set
  // are left out: camera allowed and location blocked gives {0, true}, {2, false}.
  for (std::uint8_t kind = 0; kind < 6; ++kind) {
    switch (core::site_permission(settings, site, static_cast<core::PermissionKind>(kind))) {
      case core::StoredPermission::Allowed: out.push_back({kind, true}); break;
      case core::StoredPermission::Blocked: out.push_back({kind, false}); break;
      case core::StoredPermission::NotSet: break;
    }
  }
  return out;
}

std::vector<StatusLine> engine_privacy_lines(const std::vector<EngineSwitchView>& switches) {
  std::vector<StatusLine> out;
  const EngineSwitchView* webrtc = find_switch(switches, "force-webrtc-ip-handling-policy");
  // Only this exact value counts; the switch with another value still reads "Not restricted".
  out.push_back({"WebRTC", webrtc && webrtc->value == "disable_non_proxied_udp" ? "Proxied only" : "Not restricted"});
  // No switch of ours turns fingerprint protection or storage partitioning
  // on or off, so the panel says nothing about them.
  return out;
}

std::vector<StatusLine> engine_security_lines(const std::vector<EngineSwitchView>& switches) {
  std::vector<StatusLine> out;
  // Presence alone decides here, whatever value the switch carries.
  out.push_back({"Content sandbox", find_switch(switches, "no-sandbox") ? "Off" : "On"});
  // The row appears only in the exceptional case, so a normal start yields just the sandbox row.
  if (!certificates_verified(switches)) out.push_back({"Certificate checks", "Bypassed"});
  return out;
}

bool certificates_verified(const std::vector<EngineSwitchView>& switches) {
  // The Security tab asks the same question before its closing sentence on validation, so that
  // sentence and the "Bypassed" row cannot both apply to one list of switches.
  return !find_switch(switches, "ignore-certificate-errors");
}

std::string chain_text(std::uint64_t length) { return std::to_string(length) + " certificates"; }

}  // namespace kelvarin::ui
