// Records the application core leaves in the window's state for the
// overlays over the page: the page's context-menu request, the Shield's
// warnings, and the result slot of a bookmark import. Plain values; UI thread only, except the slot.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvarin/shield/warning_level.h"

namespace kelvarin::ui {

// A context menu the page asked for; at most one waits.
struct PendingContextMenu {
  std::string selection;
  std::string page_address;
  std::optional<std::string> link;
  std::optional<std::string> image;
  std::uint64_t tab_id = 0;
  std::int32_t x = 0, y = 0;  // page coordinates
  bool editable = false;
};

// One warning about the page of one tab.
struct ContentWarning {
  std::string text;
  std::vector<std::string> reasons;
  std::uint64_t tab_id = 0;
  shield::WarningLevel level = shield::WarningLevel::None;
  bool adult = false;
};

// Text the user selected on the page, where the Ask bubble goes.
struct PageSelection {
  std::string text;
  float x = 0, y = 0;  // page coordinates
};

// What a bookmark import's worker reports once it has stored what it found
// (in one transaction, on the worker): how many were found and stored, or
// why the file could not be read.
struct BookmarkImportCount {
  std::uint64_t found = 0;
  std::uint64_t stored = 0;
};
using BookmarkImportResult = std::variant<BookmarkImportCount, std::string>;

// Filled by the import worker, emptied by the first frame that sees it.
struct BookmarkImportSlot {
  std::mutex mutex;
  std::optional<BookmarkImportResult> result;  // under `mutex`
};

}  // namespace kelvarin::ui
