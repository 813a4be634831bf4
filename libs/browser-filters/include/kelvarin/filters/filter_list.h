#pragma once

// Filter lists (Adblock Plus, uBlock and AdGuard syntax, hosts files, plain
// domain lists) compiled into a FilterEngine: network rules filed by host and
// token for request matching, and element-hiding selectors.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::filters {

// A set of request kinds, one bit per kind.
using ResourceType = std::uint16_t;

namespace kind {
inline constexpr ResourceType script = 1;
inline constexpr ResourceType image = 2;
inline constexpr ResourceType stylesheet = 4;
inline constexpr ResourceType xmlhttprequest = 8;
inline constexpr ResourceType subdocument = 16;
inline constexpr ResourceType font = 32;
inline constexpr ResourceType media = 64;
inline constexpr ResourceType ping = 128;
inline constexpr ResourceType websocket = 256;
inline constexpr ResourceType other = 512;
inline constexpr ResourceType object = 1024;
inline constexpr ResourceType document = 2048;
inline constexpr ResourceType popup = 4096;
}  // namespace kind

// Default kinds of a blocking rule (script to object).
inline constexpr ResourceType kDefaultBlockTypes = 2047;
// Every kind but popup: "$all" and host-list rules.
inline constexpr ResourceType kAllTypes = 4095;

enum class PartKind : std::uint8_t { Literal, Wildcard, Separator };

struct PatternPart {
  PartKind kind = PartKind::Literal;
  std::string literal;  // lower case, non-empty for Literal, empty otherwise

  friend bool operator==(const PatternPart&, const PatternPart&) = default;
};

// One network rule as written in a list, compiled.
struct FilterRule {
  std::vector<PatternPart> parts;
  std::vector<std::string> include_domains;
  std::vector<std::string> exclude_domains;
  ResourceType types = 0;  // 0: every kind
  std::uint8_t party = 2;  // 0 first-party only, 1 third-party only, 2 either
  bool start_anchor = false;
  bool end_anchor = false;
  bool important = false;

  friend bool operator==(const FilterRule&, const FilterRule&) = default;
};

struct ParsedNetworkRule {
  FilterRule rule;
  bool exception = false;
  // "||" rules: the pattern starts at the host or after a "." in it.
  bool host_anchored = false;
  // A "||" rule whose host part is a whole host ("||ads.example^"). One
  // whose host part ends in "." or runs into "*" ("||ads.example.",
  // "||ads.*.example^") has none and is filed by its token instead.
  std::optional<std::string> host;
  std::optional<std::uint64_t> token;  // FNV-1a of the rule's token
};

struct GenericSelector {
  std::string selector;
  std::vector<std::string> exclude_domains;
};

namespace detail {
struct EngineData;
}

// The compiled lists. Filled by parse_filter_list on one thread, then
// installed and never changed again (only the generic style sheet is built
// once, on first use, under a once-flag).
class FilterEngine {
 public:
  FilterEngine();
  ~FilterEngine();
  FilterEngine(FilterEngine&&) noexcept;
  FilterEngine& operator=(FilterEngine&&) noexcept;
  FilterEngine(const FilterEngine&) = delete;
  FilterEngine& operator=(const FilterEngine&) = delete;

  // Network rules added so far (host-list lines included).
  std::size_t rule_count() const;
  std::uint64_t hiding_rule_count() const;
  // In list order, with their exclusions.
  std::vector<GenericSelector> generic_selectors() const;
  // Selectors filed under exactly this domain, in list order.
  std::vector<std::string> domain_selectors(std::string_view domain) const;
  std::vector<std::string> domain_exceptions(std::string_view domain) const;
  // Heap bytes held by the tables.
  std::size_t memory_bytes() const;

  const detail::EngineData& data() const { return *data_; }
  detail::EngineData& data() { return *data_; }

 private:
  std::unique_ptr<detail::EngineData> data_;
};

// Parses one list into `engine`, after what earlier calls added. Returns the
// network rules added plus the element-hiding rules accepted. Never fails:
// a line that cannot be used is skipped on its own.
std::uint64_t parse_filter_list(FilterEngine& engine, std::string_view text);

// One trimmed line as a network rule, or nothing when it is not usable.
std::optional<ParsedNetworkRule> parse_network_rule(std::string_view line);

// The host named by a hosts-file or plain-domain line (a piece of `line`).
std::optional<std::string_view> read_hosts_line(std::string_view line);

// Largest list text accepted (64 MiB).
inline constexpr std::size_t kMaxFilterListBytes = 67'108'864;

// Refuses a list text that is larger than 64 MiB or is not UTF-8 text (a
// binary file): "Could not read the list: " and why.
std::expected<void, std::string> check_filter_list_text(std::string_view text);

}  // namespace kelvarin::filters
