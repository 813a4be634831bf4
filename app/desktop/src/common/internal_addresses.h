// The browser's own addresses as the application core reads them: the
// internal page an address names, and whether it is a viewer's.
#pragma once

#include <optional>
#include <string_view>

#include "kelvarin/base/url.h"
#include "kelvarin/search/viewer_address.h"

namespace kelvarin::app {

// What follows "kelvarin://", or nothing for any other address.
inline std::optional<std::string_view> internal_page(std::string_view address) {
  if (!address.starts_with(base::kInternalScheme)) return std::nullopt;
  return address.substr(base::kInternalScheme.size());
}

// "kelvarin://" + viewer + "?...": a document in that viewer.
inline bool shows_in_viewer(std::string_view address, std::string_view viewer) {
  const std::optional<std::string_view> page = internal_page(address);
  return page && page->starts_with(viewer) && page->substr(viewer.size()).starts_with('?');
}

// A document in the PDF viewer or the media player.
inline bool is_viewer_address(std::string_view address) {
  return shows_in_viewer(address, search::kPdfViewer) || shows_in_viewer(address, search::kMediaPlayer);
}

}  // namespace kelvarin::app
