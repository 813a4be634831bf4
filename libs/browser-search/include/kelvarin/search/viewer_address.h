#pragma once

// Internal addresses of the PDF viewer and the media player:
// "kelvarin://" + viewer + "?src=" + the form-encoded document address.

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::search {

inline constexpr std::string_view kPdfViewer = "pdf";
inline constexpr std::string_view kMediaPlayer = "player";
// Bytes of the encoded source after "?src=".
inline constexpr std::size_t kMaxViewerSourceBytes = 4000;

struct ViewerSource {
  std::string viewer;  // "pdf" or "player"
  std::string source;  // the decoded document address, its scheme as the URL parser has it

  friend bool operator==(const ViewerSource&, const ViewerSource&) = default;
};

std::string viewer_address(std::string_view viewer, std::string_view source);

// `text` is what follows "kelvarin://". Accepts only http and https sources
// with a host and no credentials, and local file sources.
std::optional<ViewerSource> unwrap_viewer_address(std::string_view text);

}  // namespace kelvarin::search
