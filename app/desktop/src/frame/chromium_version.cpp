/*
 * Parses dotted version strings into numbers, compares the running Chromium's with the tested one
 * and words a warning when it is lower. take_engine_start calls in once the engine is stored; a
 * version that cannot be parsed yields no warning at all. The sentence goes to stderr, and to the
 * status line only if that is free.
 */
#include "frame/chromium_version.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "frame/application.h"

namespace kelvarin::app {
namespace {

// "150.0.7871.100" as its numbers; empty when it is not such a version.
std::vector<unsigned long> version_numbers(std::string_view text) {
  std::vector<unsigned long> out;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at < end) {
    unsigned long n = 0;
    auto [next, error] = std::from_chars(at, end, n);
    if (error != std::errc{} || next == at) return {};
    out.push_back(n);
    at = next;
    if (at < end && *at++ != '.') return {};
    // After "150." the cursor is already at the end, so without this check the loop would stop and
    // accept {150}.
    if (at == end && text.back() == '.') return {};
  }
  return out;
}

}  // namespace

std::string_view tested_chromium_version() { return KELVARIN_TESTED_CHROMIUM; }

std::optional<std::string> older_chromium_sentence(std::string_view product, std::string_view tested) {
  const std::size_t slash = product.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view version = product.substr(slash + 1);
  const std::vector<unsigned long> running = version_numbers(version), wanted = version_numbers(tested);
  // Vectors compare number by number: {150, 0, 7871, 100} is below {156, 0, 8078, 149} at the
  // first element. A shorter version that matches so far counts as older.
  if (running.empty() || wanted.empty() || running >= wanted) return std::nullopt;
  return "Kelvarin needs Chromium " + std::string(tested) + " or newer, and this is Chromium " + std::string(version) +
         ": pages may not take clicks or keys. Upgrade the chromium package.";
}

void say_when_chromium_is_older(BrowserApp& app) {
  if (!app.engine) return;
  auto sentence = older_chromium_sentence(app.engine->product);
  if (!sentence) return;
  std::fprintf(stderr, "%s\n", sentence->c_str());
  // A failure the start already reported keeps the status line.
  if (!app.profile.status) app.profile.status = *sentence;
}

}  // namespace kelvarin::app
