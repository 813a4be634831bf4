// Reading the page script's safety report. The report comes out of a page,
// so every member is taken only when it has the expected kind.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelvarin/shield/page.h"

namespace kelvarin::shield {
namespace {

// Turns the JSON text of a page report into a Signals value. parse_signals parses without
// exceptions, refuses whatever is not an object, then takes each member through the helper for its
// kind. A missing or wrongly typed member becomes empty text, false or zero and does not fail the
// report.
std::string text_of(const nlohmann::json& report, const char* key) {
  auto it = report.find(key);
  return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const nlohmann::json& report, const char* key) {
  auto it = report.find(key);
  return it != report.end() && it->is_boolean() && it->get<bool>();
}

std::uint32_t count_of(const nlohmann::json& report, const char* key) {
  constexpr std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
  auto it = report.find(key);
  if (it == report.end()) return 0;
  // The parser stores non-negative integers as unsigned, so only negative ones miss this branch.
  if (it->is_number_unsigned())
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), top));
  if (it->is_number_float()) {
    double value = it->get<double>();
    if (!std::isfinite(value) || value <= 0) return 0;
    // Capped before the cast, because converting a double outside the target's range is undefined;
    // 2.9 becomes 2.
    return value >= top ? top : static_cast<std::uint32_t>(value);
  }
  return 0;  // negative integers and every other kind
}

}  // namespace

std::expected<Signals, base::Error> parse_signals(std::string_view json) {
  nlohmann::json report = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  // An empty object passes and leaves each member at its fallback.
  if (report.is_discarded() || !report.is_object())
    return std::unexpected(base::Error{"The page safety report is not a JSON object."});
  Signals s;
  s.host = text_of(report, "host");
  s.title = text_of(report, "title");
  s.miner = flag_of(report, "miner");
  s.hidden_frames = count_of(report, "hidden_frames");
  s.obfuscated = count_of(report, "obfuscated");
  s.scam_text = flag_of(report, "scam_text");
  s.ransom_text = flag_of(report, "ransom_text");
  s.has_password = flag_of(report, "has_password");
  s.foreign_form = text_of(report, "foreign_form");
  return s;
}

}  // namespace kelvarin::shield
