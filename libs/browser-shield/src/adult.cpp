// Scoring of adult words over a page's head (title, path, host) and body.

#include "kelvarin/shield/adult.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "kelvarin/base/text.h"

namespace kelvarin::shield {
namespace {

// Written every frame by the UI thread; a value one frame old does no harm.
std::atomic<bool> g_adult_warning{false};
// Replaced whole and copied out under `g_keywords_mutex`, from any thread.
std::mutex g_keywords_mutex;
std::vector<std::string>* g_keywords = new std::vector<std::string>;  // never freed: used until exit

// Alphabetic or Numeric by Unicode, so the vowel signs of Indian scripts
// join a word as their letters do.
bool joins_word(char32_t cp) {
  // ASCII skips the Unicode property lookups; only letters and digits join here, so "_" and "-"
  // end a word.
  if (cp < 0x80) return base::is_ascii_alnum(static_cast<char>(cp));
  UChar32 c = static_cast<UChar32>(cp);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Needs `end` above 0. Steps back over continuation bytes, at most 4 bytes in all, to find where
// the character ending at `end` starts.
char32_t code_point_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t pos = start;
  return base::next_code_point(text, pos);
}

// The text is repaired before lowering, so a page with broken bytes is still scored.
std::string lowered(std::string_view text) {
  if (base::is_valid_utf8(text)) return base::unicode_lowercase(text);
  return base::unicode_lowercase(base::sanitize_utf8(text));
}

std::string with_blanks(std::string text, std::string_view separators) {
  for (char& c : text)
    if (separators.find(c) != std::string_view::npos) c = ' ';
  return text;
}

}  // namespace

// Counts matches that do not overlap and have no joining character on either side: "cat" counts
// once in "cat, cats". Case must already be folded in both arguments.
std::size_t count_whole_word(std::string_view text, std::string_view word) {
  if (word.empty()) return 0;
  std::size_t count = 0;
  std::size_t from = 0;
  while (true) {
    std::size_t at = text.find(word, from);
    if (at == std::string_view::npos) break;
    std::size_t end = at + word.size();
    bool open_before = at == 0 || !joins_word(code_point_before(text, at));
    // Decoding advances its position, so it gets a copy; `end` is still needed as the next search
    // start.
    std::size_t after = end;
    bool open_after = end >= text.size() || !joins_word(base::next_code_point(text, after));
    if (open_before && open_after) ++count;
    from = end;
  }
  return count;
}

std::optional<std::vector<std::string>> check_adult_content(std::string_view host, std::string_view path,
                                                            std::string_view title, std::string_view text,
                                                            std::span<const std::string> keywords) {
  std::string lower_host = base::ascii_lowercase(host);
  // The blanks keep title, path and host from joining into one word, and turn "/my-page.html" into
  // " my page html" so that its parts match as whole words.
  std::string head = lowered(title) + " " + with_blanks(lowered(path), "-/+._") + " " + with_blanks(lower_host, "-.");
  std::string body = lowered(text);

  int score = 0;
  bool sure = false;
  std::vector<std::string> matched;
  auto record = [&](std::string_view word) {
    if (std::find(matched.begin(), matched.end(), word) == matched.end()) matched.emplace_back(word);
  };

  for (std::string_view word : kStrongAdultWords) {
    // Hosts often run words together, so a single strong word of 4 bytes or more also counts
    // anywhere inside the unsplit host.
    bool in_head = count_whole_word(head, word) > 0 || (word.size() >= 4 && word.find(' ') == std::string_view::npos &&
                                                        lower_host.find(word) != std::string::npos);
    std::size_t n = count_whole_word(body, word);
    if (in_head) {
      sure = true;
      score += 6;
    }
    // Capped at two hits, yet 3 * 2 = 6 reaches the threshold from the body alone.
    score += 3 * static_cast<int>(std::min<std::size_t>(n, 2));
    if (in_head || n > 0) record(word);
  }
  for (std::string_view word : kWeakAdultWords) {
    std::size_t h = count_whole_word(head, word);
    std::size_t n = count_whole_word(body, word);
    // One weak word gives at most 3 + 2 = 5 here, so it takes a further match to reach 6.
    score += static_cast<int>(std::min<std::size_t>(n, 3));
    if (h > 0) score += 2;
    if (h > 0 || n > 0) record(word);
  }
  for (const std::string& keyword : keywords) {
    std::string word = lowered(base::trim_unicode_whitespace(keyword));
    // Measured in bytes after trimming, so two Cyrillic letters (4 bytes) pass while two ASCII
    // letters do not.
    if (word.size() < 3) continue;
    std::size_t h = count_whole_word(head, word);
    std::size_t n = count_whole_word(body, word);
    score += 2 * static_cast<int>(std::min<std::size_t>(n, 3));
    if (h > 0) {
      score += 6;
      sure = true;
    }
    if (h > 0 || n > 0) record(word);
  }

  if (!sure && score < 6) return std::nullopt;
  // Strong words were recorded first, then weak ones, then keywords, so the cut drops from the end
  // of that order.
  if (matched.size() > kMaxMatchedWords) matched.resize(kMaxMatchedWords);
  return matched;
}

void set_adult_keywords(bool warning, std::vector<std::string> keywords) {
  g_adult_warning.store(warning, std::memory_order_relaxed);
  // Declared outside the locked block, so the old list is freed after the mutex is released.
  std::vector<std::string> old;
  {
    std::lock_guard lock(g_keywords_mutex);
    old.swap(*g_keywords);
    *g_keywords = std::move(keywords);
  }
}

std::vector<std::string> adult_keywords() {
  std::lock_guard lock(g_keywords_mutex);
  return *g_keywords;
}

bool adult_warning() { return g_adult_warning.load(std::memory_order_relaxed); }

}  // namespace kelvarin::shield
