#pragma once
// What the settings screen and the security page keep across frames
// (SettingsState), held by the window beside the pages' state: the slot a
// picker thread fills, and the copy of the Shield's state that the frame
// update takes for the security page.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "kelvarin/shield/defender.h"
#include "kelvarin/shield/quarantine.h"
#include "kelvarin/shield/threat_lists.h"
#include "kelvarin/shield/warning_level.h"
#include "kelvarin/ui/pages/page_slots.h"

namespace kelvarin::ui {

// One text handed from a worker to the UI thread; a later store replaces a
// value not yet taken. Shared by the UI state and every picker thread.
struct SharedTextSlot {
  std::mutex mutex;
  std::optional<std::string> value;  // guarded by mutex
};

// One finished file scan, as the security page lists it.
struct ScanLogEntry {
  std::string name;
  std::string detail;                                     // the verdict's summary, or why the scan failed
  std::uint64_t time = 0;                                 // Unix seconds
  shield::ScanStatus status = shield::ScanStatus::Clean;  // never Checking
};

// What the security page shows of the Shield, copied in by the frame update
// before the window is drawn. UI thread only.
struct ShieldSnapshot {
  std::vector<shield::QuarantineEntry> quarantine;  // newest first
  std::vector<ScanLogEntry> scan_log;               // oldest first, newest 200 kept
  shield::ThreatListStatus threat_lists;
  std::uint64_t files_scanned = 0;
  std::uint64_t file_threats_found = 0;
  std::uint64_t sites_blocked = 0;
  std::uint64_t pages_flagged = 0;
  std::size_t scans_running = 0;
  shield::SecondOpinionState second_opinion = shield::SecondOpinionState::NotInstalled;
};

// The settings screen's and the security page's state; every field starts
// empty, absent, false or zero. UI thread only, except the slots, which
// workers fill under their own mutex.
struct SettingsState {
  std::string settings_search_text;
  std::size_t settings_category = 0;  // 0 General .. 7 About; above 6 shows About
  bool reset_confirming = false;
  std::string homepage_text;
  std::string proxy_server_text;
  std::string private_dns_url_text;
  bool network_restart_pending = false;
  std::shared_ptr<SharedTextSlot> picked_download_folder = std::make_shared<SharedTextSlot>();
  std::string filter_list_address_text;
  // (list address, status text), rebuilt by the frame update every frame.
  std::vector<std::pair<std::string, std::string>> filter_list_status_texts;
  std::string shield_keyword_input;
  ShieldSnapshot shield;
  // The running engine's product and version as it reports them (for
  // example "Chromium 120.0.6099.224"); empty while it has not started.
  std::string engine_version_text;
  // The wallpaper thumbnails of the home page card, and the wallpaper id of
  // each (a thumbnail that did not decode has neither).
  std::vector<ImTextureID> wallpaper_thumbnails;
  std::vector<std::string> wallpaper_thumbnail_ids;
  std::shared_ptr<HomePictureSlot> home_picture_result = std::make_shared<HomePictureSlot>();
};

}  // namespace kelvarin::ui
