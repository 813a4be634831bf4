// What the window keeps about its pages between frames: warnings, menus,
// selections, pending questions, blocked and opened popups and the offer
// to save a password. Plain records; BrowserApp holds them, UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "kelvarin/downloads/records.h"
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

}  // namespace kelvarin::app
