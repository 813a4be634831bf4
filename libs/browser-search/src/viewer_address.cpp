#include "kelvarin/search/viewer_address.h"

#include <string>

#include "kelvarin/base/text.h"
#include "kelvarin/base/url.h"

namespace kelvarin::search {

namespace {

constexpr std::string_view kSourceMarker = "?src=";
// Reserved name that never resolves; only used to let the URL parser split
// the query, never contacted.
constexpr std::string_view kPlaceholder = "http://viewer.invalid/?src=";

bool acceptable_source(const base::Url& url) {
  std::string_view scheme = url.scheme();
  if (scheme == "http" || scheme == "https") return url.has_host() && !url.hostname().empty() && !url.has_credentials();
  if (scheme == "file") return !url.has_host() || url.hostname().empty();
  return false;
}

}  // namespace

std::string viewer_address(std::string_view viewer, std::string_view source) {
  std::string out(base::kInternalScheme);
  out.append(viewer).append(kSourceMarker).append(base::form_urlencode(source));
  return out;
}

std::optional<ViewerSource> unwrap_viewer_address(std::string_view text) {
  std::size_t at = text.find(kSourceMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view viewer = text.substr(0, at);
  if (viewer != kPdfViewer && viewer != kMediaPlayer) return std::nullopt;
  std::string_view value = text.substr(at + kSourceMarker.size());
  if (value.empty() || value.size() > kMaxViewerSourceBytes) return std::nullopt;

  std::string holder(kPlaceholder);
  holder.append(value);
  auto carrier = base::parse_url(holder);
  if (!carrier) return std::nullopt;
  auto query = carrier->query();
  if (!query) return std::nullopt;
  std::optional<std::string> source;
  for (auto& [name, decoded] : base::form_urlencoded_parse(*query)) {
    if (name == "src") {
      source = std::move(decoded);
      break;
    }
  }
  if (!source) return std::nullopt;
  auto url = base::parse_url(*source);
  if (!url || !acceptable_source(*url)) return std::nullopt;
  // Everything downstream (fetching, Download, Print, the player) tells a
  // web document by its scheme, so "HTTP://" must read as "http://"; the
  // rest stays as written, so the address round-trips. Text the parser
  // trimmed before the scheme takes the parser's whole address instead.
  const std::string_view scheme = url->scheme();
  if (source->size() > scheme.size() && (*source)[scheme.size()] == ':' &&
      base::ascii_lowercase(std::string_view(*source).substr(0, scheme.size())) == scheme)
    source->replace(0, scheme.size(), scheme);
  else
    source = url->href();
  return ViewerSource{std::string(viewer), std::move(*source)};
}

}  // namespace kelvarin::search
