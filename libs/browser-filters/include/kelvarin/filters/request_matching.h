#pragma once

// Request matching against the installed filter engine, and the one
// process-wide slot that holds it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelvarin/filters/filter_list.h"

namespace kelvarin::base {
class Url;
}

namespace kelvarin::filters {

// One request as the matcher sees it. Every text is ASCII lower case (the
// caller folds it) and must outlive the call.
struct FilterRequest {
  std::string_view url;
  std::string_view host;
  std::string_view page_url;
  std::string_view page_host;
  ResourceType resource_type = kind::other;  // one bit
  std::uint8_t third_party = 0;
};

// Whether the engine blocks the request. No locks, no allocation; safe from
// any number of threads at once.
bool should_block(const FilterEngine& engine, const FilterRequest& request);

// Kinds, party and domain lists of a rule against a request.
bool rule_applies(const FilterRule& rule, const FilterRequest& request);

// Whether the rule's pattern matches somewhere in `address` (or at its start
// with a start anchor). Linear in the address for any pattern.
bool pattern_matches(const FilterRule& rule, std::string_view address);
// The same from exactly position `pos`.
bool pattern_matches_at(std::span<const PatternPart> parts, std::string_view address, std::size_t pos, bool end_anchor);

using FilterEngineHandle = std::shared_ptr<const FilterEngine>;

// Replaces the process-wide engine in one atomic step; requests that already
// hold the old one finish with it. Each matching thread keeps its own handle
// and swaps it on its next request, so the old engine is freed once every
// such thread has moved on. Called by the filter refresh job.
void install_filter_engine(FilterEngine engine);
// Empties the slot: nothing is filtered any longer.
void clear_filter_engine();
// The installed engine, or null.
FilterEngineHandle installed_filter_engine();

// The page engine's question for a request (or a pop-up target) made by a
// page: addresses without a host, or no installed engine, are never blocked.
// Addresses are matched lower-cased and without their fragment; the request
// is third-party when the request policy's sites differ. Allocates nothing
// once the calling thread's buffers have grown to its longest address.
bool url_matches_rule(const base::Url& request, const base::Url& page, ResourceType kind);
// The same from address texts; an address that does not parse is not blocked.
// A page text of a parsed address (its href) is read without parsing it again.
bool url_matches_rule(std::string_view request_url, std::string_view page_url, ResourceType kind);

// A plain address: "http://" or "https://", a host name of letters, digits,
// "-" and "." (not an IP address, no "xn--" label, no trailing dot), then "/"
// and a path and query of printable ASCII that needs no escaping. The URL
// parser gives it back as written but for the letter case of scheme and
// host; nearly every request a page makes is one. [host_at, host_end) is
// the host, `fragment_at` where a "#" begins (the end without one).
struct PlainAddress {
  std::size_t host_at = 0, host_end = 0, fragment_at = 0;
  // Set by a caller that hands over the text already in lower case, so
  // that the matcher need not copy it again.
  bool lowered = false;
};
std::optional<PlainAddress> read_plain_address(std::string_view text);

// An address as the engine hands it over, in UTF-16: narrowed into `text`
// and into `lowered` in ASCII lower case, and read as plain in the same
// pass. `ascii` false leaves both buffers to the caller (the units are not
// all ASCII); `plain` is then empty. Otherwise `plain` is what
// read_plain_address(text) gives.
struct NarrowedAddress {
  bool ascii = false;
  std::optional<PlainAddress> plain;
};
NarrowedAddress narrow_address(std::u16string_view units, std::string& text, std::string& lowered);

// The text form for a request address already read as plain (`at` is
// what read_plain_address gave for it), without reading it again;
// `third_party`, when given, is the request policy's is_third_party of
// page and request, which the caller worked out anyway.
bool url_matches_rule(std::string_view request_url, const PlainAddress& at, std::string_view page_url,
                      ResourceType kind, std::optional<bool> third_party = std::nullopt);

}  // namespace kelvarin::filters
