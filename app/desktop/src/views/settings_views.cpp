// fill_settings_views: what the settings screen and the security page show
// of state that lives in the application, copied once per frame.
#include "views/settings_views.h"

#include "state/filter_state.h"
#include "state/shield_state.h"

namespace kelvarin::app {

std::string engine_version_text(std::string_view product) {
  // Chromium calls itself Chrome on the wire; the user runs Chromium.
  for (std::string_view prefix : {std::string_view("Chrome/"), std::string_view("HeadlessChrome/")}) {
    if (product.starts_with(prefix) && product.size() > prefix.size())
      return "Chromium " + std::string(product.substr(prefix.size()));
  }
  return std::string(product);
}

void fill_settings_views(UiState& ui, const ShieldView& view, const FilterLists& filters,
                         const engine::EngineHandle& engine) {
  ShieldSnapshot& shield = ui.settings.shield;
  shield.quarantine = view.quarantine;
  shield.scan_log = view.log;
  shield.threat_lists = view.lists;
  shield.files_scanned = view.files_scanned;
  shield.file_threats_found = view.file_threats_found;
  shield.sites_blocked = view.dangerous_sites_blocked;
  shield.pages_flagged = view.risky_pages_flagged;
  shield.scans_running = view.running_scans;
  shield.second_opinion = view.second_opinion;

  ui.settings.filter_list_status_texts = filters.rows;
  ui.settings.engine_version_text = engine ? engine_version_text(engine->product) : std::string();
}

}  // namespace kelvarin::app
