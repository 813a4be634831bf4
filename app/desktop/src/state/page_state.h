// What the window keeps about its pages between frames: warnings, the
// current page documents, menus, selections, pending questions and
// dialogs, blocked and opened popups, password forms and the offer to save
// a password. Plain records; BrowserApp holds them, UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "kelvarin/downloads/records.h"
#include "common/clock.h"
#include "kelvarin/engine/records.h"
#include "kelvarin/engine/secret_text.h"
#include "kelvarin/shield/warning_level.h"

namespace kelvarin::app {

struct PageWarning {
  std::string text;
  std::vector<std::string> reasons;
  std::uint64_t tab = 0;
  shield::WarningLevel level = shield::WarningLevel::None;  // Warning or Danger
  bool adult = false;
  std::uint64_t document = 0;  // the page document it is about
};

struct PageContextMenu {
  std::optional<std::string> link;
  std::string page_address;
  std::optional<std::string> image;
  std::string selection;
  std::uint64_t tab = 0;
  std::int32_t x = 0, y = 0;
  bool editable = false;
};

struct TextSelection {
  std::string text;
  std::uint64_t tab = 0;
  std::int32_t x = 0, y = 0;
  std::string address;  // the tab's address when the text was selected
};

struct BlockedPopup {
  std::uint64_t tab = 0;
  std::string address;
  std::uint64_t document = 0;  // the page document that asked for it
};

// A page's popup shown in a native window of its own.
struct PopupWindow {
  std::optional<ImTextureID> texture;
  std::string title;
  std::string shown_title;
  std::uint64_t key = 0;  // the browser key, bit 60 set
  std::int32_t width = 0, height = 0;
  bool focused = false;
  bool closed = false;  // the user closed its window this frame
  std::string address;  // what its page shows, on the line above it
};

// A question waiting for the user. Kinds 0-4 come from the engine; kind 5
// (several downloads) is the window's own and holds the downloads.
struct PermissionRequest {
  std::string site;
  std::vector<std::uint8_t> kinds;
  std::vector<std::pair<std::uint64_t, downloads::DownloadRequest>> held_downloads;
  std::uint64_t request_id = 0;
  std::uint64_t tab = 0;
  // Engine requests of the same tab, site and kinds that came while this
  // one waited: answered with it, so a page asking in a loop is one question.
  std::vector<std::uint64_t> joined;
};

struct SavePasswordOffer {
  std::string site;
  std::string username;
  engine::SecretText password;
  std::uint64_t tab = 0;
};

struct PageDialog {
  engine::PageDialogRequested request;
  bool offer_stop = false;  // it came hard on the heels of the page's last one
};

// A dialog that comes within this long of the answer to the page's last
// one (or while that one still waits) offers to stop the page's dialogs.
inline constexpr std::chrono::seconds kDialogBurst{3};

struct PageDialogs {
  std::vector<PageDialog> waiting;  // in arrival order
  // (tab, site) pairs whose dialogs are answered at once.
  std::set<std::pair<std::uint64_t, std::string>> stopped;
  // (tab, site) -> when its last dialog came or was answered.
  std::map<std::pair<std::uint64_t, std::string>, std::chrono::steady_clock::time_point> last_seen;
  // Tab -> what it showed when the user last sent it to another address:
  // a leave-page question answered "Stay", or an address that turned out
  // to be a download or a document for a viewer, leaves the tab there.
  struct LeftPage {
    std::string address, title;
  };
  std::map<std::uint64_t, LeftPage> left_pages;
};

struct PageEvents {
  // One warning per tab: a background tab's never replaces the front one's.
  std::map<std::uint64_t, PageWarning> warnings;
  // Each tab's current page document (its serial), as the commits told it
  // in queue order: what an older document reports is about a page gone.
  std::map<std::uint64_t, std::uint64_t> documents;
  std::optional<PageContextMenu> context_menu;
  std::optional<TextSelection> text_selection;
  std::vector<BlockedPopup> blocked_popups;  // at most 6
  std::vector<PopupWindow> popup_windows;    // at most 4
  std::uint64_t next_popup_id = 0;
  std::vector<PermissionRequest> permission_requests;  // in arrival order
  PageDialogs dialogs;
  std::map<std::uint64_t, TimePoint> last_download_at;
  std::map<std::uint64_t, std::string> password_forms;  // tab -> site
  std::optional<SavePasswordOffer> save_offer;
};

}  // namespace kelvarin::app
