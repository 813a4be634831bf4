// File verdicts: findings only ever raise the level; the summary picks the
// last finding of the highest level.

#include "kelvarin/shield/verdict.h"

#include <algorithm>
#include <cctype>

namespace kelvarin::shield {

void add_warning(FileVerdict& verdict, std::string text) {
  verdict.findings.push_back({std::move(text), WarningLevel::Warning});
  // A warning that comes after a danger leaves the level at Danger.
  verdict.level = std::max(verdict.level, WarningLevel::Warning);
}

void add_danger(FileVerdict& verdict, std::string text) {
  verdict.findings.push_back({std::move(text), WarningLevel::Danger});
  verdict.level = WarningLevel::Danger;
}

std::string verdict_summary(const FileVerdict& verdict) {
  const Finding* best = nullptr;
  for (const Finding& f : verdict.findings) {
    // The >= lets a later finding replace an equal one: of Warning A, Danger B, Danger C the
    // summary is C.
    if (!best || f.level >= best->level) best = &f;
  }
  return best ? best->text : std::string("No threats found.");
}

ShieldCounters& shield_counters() {
  // Built once, on the first call, even when threads race to it; callers share this one object.
  static ShieldCounters counters;
  return counters;
}

bool is_risky_extension(std::string_view extension) {
  return std::ranges::any_of(kRiskyExtensions, [&](std::string_view risky) {
    // Sizes must agree first, because std::equal reads as many characters of the extension as the
    // entry has. Only the extension is lowered, so table entries must be lower case.
    return risky.size() == extension.size() &&
           std::equal(risky.begin(), risky.end(), extension.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  });
}

}  // namespace kelvarin::shield
