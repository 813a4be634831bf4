#pragma once

// The adult-content check: scores words of a page's address, title and text
// sample against built-in strong and weak words and the user's own keywords.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::shield {

inline constexpr std::size_t kMaxMatchedWords = 6;

// Any one of these in the title, path or host decides alone.
inline constexpr std::string_view kStrongAdultWords[] = {
    "porn",     "porno",       "pornography",  "pornhub",       "xvideos",  "xnxx",       "xhamster",
    "redtube",  "youporn",     "xxx",          "hentai",        "onlyfans", "nsfw",       "camgirl",
    "cam girl", "cam girls",   "sex tube",     "sex cam",       "sex cams", "livejasmin", "chaturbate",
    "brazzers", "adult video", "adult videos", "adult content", "18+ only", "xxx video",  "xxx videos",
};

// Common outside adult sites too: they only add up.
inline constexpr std::string_view kWeakAdultWords[] = {
    "nude",     "nudes",      "naked",     "erotic",     "erotica",    "escort",    "escorts",      "fetish",
    "stripper", "striptease", "sex video", "sex videos", "sex chat",   "hookup",    "hook up",      "milf",
    "boobs",    "orgasm",     "lingerie",  "playboy",    "sexy girls", "sexy girl", "adult dating",
};

// The matched words (at most six, strong before weak before the user's),
// or none when the page passed. Pure: safe on any thread.
std::optional<std::vector<std::string>> check_adult_content(std::string_view host, std::string_view path,
                                                            std::string_view title, std::string_view text,
                                                            std::span<const std::string> keywords);

// Occurrences of `word` in `text` that no Unicode letter or digit touches on
// either side; occurrences never overlap.
std::size_t count_whole_word(std::string_view text, std::string_view word);

// The process-wide switch and the user's keywords, set every frame from the
// settings. The list is replaced whole under its mutex.
void set_adult_keywords(bool warning, std::vector<std::string> keywords);
std::vector<std::string> adult_keywords();
bool adult_warning();

}  // namespace kelvarin::shield
