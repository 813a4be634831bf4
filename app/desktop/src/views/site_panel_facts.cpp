// Gathering the site panel's facts for the frame: the engine's switches and
// the active page's connection.
#include "views/site_panel_facts.h"

#include <chrono>

#include <unistd.h>

#include "kelvarin/engine/switches.h"
#include "kelvarin/engine/tab_operations.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "common/ui_names.h"

namespace kelvarin::app {

std::optional<std::vector<ui::EngineSwitchView>> engine_switch_views(const engine::EngineHandle& engine) {
  if (!engine) return std::nullopt;
  std::vector<ui::EngineSwitchView> out;
  // The list is worked out anew from default app data and the proxy, not read back from the
  // engine; the handle only decides whether there is a list.
  for (const engine::EngineSwitch& s : engine::engine_switches(engine::EngineAppData{}, engine::engine_proxy()))
    out.push_back({s.name, s.value});
  // Chromium refuses its sandbox to root; the engine layer then starts it
  // without one.
  if (::geteuid() == 0) out.push_back({"no-sandbox", std::nullopt});
  return out;
}

// Timed by its own `security_at`, apart from the indicator's `security_refreshed_at`, so neither
// refresh holds up the other.
void refresh_site_security(UiState& ui, SiteFacts& site, const core::Profile& profile,
                           const engine::EngineHandle& engine, TimePoint now) {
  using namespace std::chrono_literals;
  const bool shown =
      profile.settings.privacy_panel && ui.site_panel_tab == static_cast<std::uint64_t>(ui::SitePanelTab::Security);
  if (!shown || !engine) {
    ui.site_security.reset();
    return;
  }
  // With no time set the refresh runs at once. Returning here keeps the facts already shown.
  if (site.security_at && now - *site.security_at <= 600ms) return;
  site.security_at = now;
  // Emptied before the engine's answer is known, so a page without a summary shows nothing instead
  // of an earlier page's certificate.
  ui.site_security.reset();
  if (auto s = engine::security_summary(*engine, profile.tabs.active)) {
    ui::SiteSecurity v;
    v.tls_version = s->tls_version;
    v.errors = s->certificate_errors;
    v.secure = s->secure_connection;
    v.extended_validation = s->extended_validation;
    v.subject_name = s->subject_name;
    v.subject_organization = s->subject_organization;
    v.issuer_name = s->issuer_name;
    v.issuer_organization = s->issuer_organization;
    v.valid_from = s->valid_from;
    v.valid_until = s->valid_until;
    v.serial_number = s->serial_number;
    v.sha256_fingerprint = s->sha256_fingerprint;
    v.chain_length = s->chain_length;
    ui.site_security = std::move(v);
  }
  // Asked for even when no summary came, so that a later frame tries again.
  ui::request_repaint_after(600ms);
}

}  // namespace kelvarin::app
