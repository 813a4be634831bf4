/*
 * Keeps the interface language of a thread and looks texts up in it. switch_catalogue turns a
 * language into a catalogue code, fetches that catalogue from the installed source or the embedded
 * copy, and parses it into the map that translate reads. The map and the shaped-image cache sit in
 * a thread_local record, while the active flag and the source pointer are shared by the whole
 * process. Switching therefore belongs on the thread that translates: another thread sees the flag
 * set but has an empty map, and gets its texts back unchanged.
 */
#include "kelvarin/ui/foundation/i18n.h"

#include <atomic>

#include "i18n_state.h"

namespace kelvarin::ui {
namespace detail {
std::string_view embedded_catalogue(std::string_view code);

I18nState& i18n_state() {
  thread_local I18nState state;
  return state;
}
}  // namespace detail

// The last column names the catalogue a language reads, which may be a neighbour's: "sa" reads
// "hi" and "kok" reads "mr". "mni" and "sat" name "en", for which catalogue_text returns nothing,
// so their texts stay as written.
const std::array<LanguageEntry, 23> LANGUAGES = {{
    {"en", "English", "English", "en"},   {"hi", "हिन्दी", "Hindi", "hi"},      {"bn", "বাংলা", "Bengali", "bn"},
    {"mr", "मराठी", "Marathi", "mr"},     {"ta", "தமிழ்", "Tamil", "ta"},       {"te", "తెలుగు", "Telugu", "te"},
    {"gu", "ગુજરાતી", "Gujarati", "gu"},   {"kn", "ಕನ್ನಡ", "Kannada", "kn"},     {"ml", "മലയാളം", "Malayalam", "ml"},
    {"pa", "ਪੰਜਾਬੀ", "Punjabi", "pa"},     {"or", "ଓଡ଼ିଆ", "Odia", "or"},         {"as", "অসমীয়া", "Assamese", "as"},
    {"ur", "اردو", "Urdu", "ur"},         {"ne", "नेपाली", "Nepali", "ne"},     {"sa", "संस्कृतम्", "Sanskrit", "hi"},
    {"kok", "कोंकणी", "Konkani", "mr"},    {"mai", "मैथिली", "Maithili", "hi"},  {"doi", "डोगरी", "Dogri", "hi"},
    {"brx", "बड़ो", "Bodo", "hi"},         {"ks", "كٲشُر", "Kashmiri", "ur"},    {"sd", "سنڌي", "Sindhi", "ur"},
    {"mni", "ꯃꯦꯏꯇꯦꯏꯂꯣꯟ", "Meitei", "en"}, {"sat", "ᱥᱟᱱᱛᱟᱲᱤ", "Santali", "en"},
}};

const std::array<std::string_view, 13> CATALOGUE_CODES = {"hi", "bn", "mr", "ta", "te", "gu", "kn",
                                                          "ml", "pa", "or", "as", "ur", "ne"};

namespace {
// Written only by switch_catalogue on the UI thread.
std::atomic<bool> g_catalogue_active{false};
std::atomic<CatalogueSource> g_source{nullptr};
}  // namespace

bool catalogue_active() { return g_catalogue_active.load(std::memory_order_relaxed); }

void set_catalogue_source(CatalogueSource source) { g_source.store(source); }

std::string_view catalogue_text(std::string_view code) {
  if (code == "en") return {};
  if (auto source = g_source.load()) return source(code);
  return detail::embedded_catalogue(code);
}

std::string_view catalogue_code_for_language(std::string_view code) {
  for (const auto& row : LANGUAGES)
    if (row.code == code) return row.catalogue;
  return "en";
}

std::string unescape_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a backslash followed by n is an escape; a backslash before another character, or at the
    // very end, is copied as it stands.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Takes one entry per line, key and translation split at the first tab; later tabs belong to the
// translation. Lines without a tab, or with nothing on one side of it, are skipped, so translate
// falls back to the original text. When a key comes twice, the later line wins.
std::unordered_map<std::string, std::string> parse_catalogue(std::string_view text) {
  std::unordered_map<std::string, std::string> map;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0 || tab + 1 == line.size()) continue;
    map.insert_or_assign(unescape_line_breaks(line.substr(0, tab)), unescape_line_breaks(line.substr(tab + 1)));
  }
  return map;
}

void switch_catalogue(std::string_view language) {
  auto& state = detail::i18n_state();
  if (language == state.language) return;
  state.language = std::string(language);
  state.translations.clear();
  for (auto& [key, value] : parse_catalogue(catalogue_text(catalogue_code_for_language(language))))
    state.translations.emplace(key, std::move(value));
  // The cache key holds no language, yet size and reading direction depend on it, so the old
  // images must go. They are queued, not freed, because a draw list may still name them.
  for (auto& [key, entry] : state.shaped_cache) state.release_list.push_back(entry.texture);
  state.shaped_cache.clear();
  g_catalogue_active.store(!language.empty() && language != "en", std::memory_order_relaxed);
}

Translated translate(std::string_view text) {
  if (!catalogue_active()) return Translated(text);
  const auto& map = detail::i18n_state().translations;
  auto it = map.find(text);
  return Translated(it != map.end() ? it->second : std::string(text));
}

std::string assistant_query_url(std::string_view text) {
  // The first 500 scalar values, cut at a UTF-8 lead byte.
  std::size_t end = 0, count = 0;
  // Each round takes one lead byte and then its continuation bytes (10xxxxxx), so a character is
  // not split: "é" counts once and becomes %C3%A9.
  while (end < text.size() && count < 500) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    ++count;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url(kMakerSite);
  url += "/travidor?q=";
  for (unsigned char c : text.substr(0, end)) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  url += "&forced";
  return url;
}

}  // namespace kelvarin::ui
