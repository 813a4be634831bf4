/*
 * Tests translation from three sides: lookups through a small in-memory catalogue, the parsing and
 * query helpers called directly, and the catalogue files on disk compared with what is built in.
 * switch_catalogue sets the language that later translate calls use, so the order of calls within
 * a test matters and tests that switch go back to English at the end. The file checks use their
 * own line reader, which keeps order, duplicates and raw escapes that a parsed map would hide.
 */
#include "kelvarin/ui/foundation/i18n.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvarin::ui {
namespace {

// A small catalogue in the built-in format, served for "hi" and "ur".
std::string_view fixture_catalogue(std::string_view code) {
  // Besides good entries, the lines cover a missing tab, an empty key, an empty value, a repeated
  // key, a second tab, and a last line with backslashes and no line end.
  if (code == "hi")
    return "Cancel\tरद्द करें\r\n"
           "Browse freely.\\nStay private.\tआज़ादी से ब्राउज़ करें।\\nनिजी रहें।\n"
           "Lonely\n"
           "\tNo key\n"
           "No value\t\n"
           "Save\tपहला\n"
           "Save\tसहेजें\n"
           "A\tB\tC\n"
           "Path\tC:\\folder\\x";
  if (code == "ur") return "Cancel\tمنسوخ کریں\n";
  // An empty view stands for a language without a catalogue.
  return {};
}

// Installs the fixture source for each test, then returns to English and resets the source, so the
// language and texts chosen here don't carry over into tests that install no source.
class Catalogues : public ::testing::Test {
 protected:
  void SetUp() override { set_catalogue_source(fixture_catalogue); }
  void TearDown() override {
    switch_catalogue("en");
    set_catalogue_source(nullptr);
  }
};

TEST(Languages, CatalogueCodesFollowTheTable) {
  struct Case {
    const char* code;
    const char* catalogue;
  } cases[] = {{"en", "en"},  {"hi", "hi"},  {"ne", "ne"}, {"sa", "hi"}, {"mai", "hi"}, {"doi", "hi"},
               {"brx", "hi"}, {"kok", "mr"}, {"ks", "ur"}, {"sd", "ur"}, {"mni", "en"}, {"sat", "en"},
               {"fr", "en"},  {"HI", "en"},  {"", "en"},   {"hi ", "en"}};
  // Codes must match exactly: "HI" and "hi " fall back to "en" just as the unknown "fr" does.
  for (const auto& c : cases) EXPECT_EQ(catalogue_code_for_language(c.code), c.catalogue) << c.code;
  EXPECT_EQ(LANGUAGES.size(), 23u);
  EXPECT_EQ(LANGUAGES[0].code, "en");
  EXPECT_EQ(LANGUAGES[22].native_name, "ᱥᱟᱱᱛᱟᱲᱤ");
}

TEST_F(Catalogues, EnglishReturnsTheArgumentItself) {
  switch_catalogue("en");
  EXPECT_FALSE(catalogue_active());
  std::string text = "Cancel";
  Translated t = translate(text);
  EXPECT_TRUE(t.borrowed());
  // Equal data pointers show that nothing was copied, so the source string has to outlive the
  // result.
  EXPECT_EQ(t.view().data(), text.data());
  switch_catalogue("");
  EXPECT_FALSE(catalogue_active());
}

TEST_F(Catalogues, ActiveLanguageTranslatesAndCopiesMisses) {
  switch_catalogue("hi");
  ASSERT_TRUE(catalogue_active());
  EXPECT_EQ(translate("Cancel").view(), "रद्द करें");  // the CR before LF is not part of the line
  Translated miss = translate("cancel");
  // With a language active even a miss owns its text, unlike the borrowed result in English. Keys
  // are case-sensitive, hence the miss.
  EXPECT_FALSE(miss.borrowed());
  EXPECT_EQ(miss.view(), "cancel");
  // The fixture spells the break as backslash and n, while the lookup uses a real line feed, so
  // keys are unescaped as well as values.
  EXPECT_EQ(translate("Browse freely.\nStay private.").view(), "आज़ादी से ब्राउज़ करें।\nनिजी रहें।");
  EXPECT_EQ(translate("Save").view(), "सहेजें");  // the later line wins
  // Only the first tab separates key from value; later ones belong to the translation.
  EXPECT_EQ(translate("A").view(), "B\tC");
  EXPECT_EQ(translate("Path").view(), "C:\\folder\\x");  // only \n is an escape
  for (const char* ignored : {"Lonely", "No value", ""}) EXPECT_EQ(translate(ignored).view(), ignored);

  // Borrowed languages and languages without a catalogue.
  switch_catalogue("sa");
  EXPECT_EQ(translate("Cancel").view(), "रद्द करें");
  switch_catalogue("sd");
  EXPECT_EQ(translate("Cancel").view(), "منسوخ کریں");
  for (const char* code : {"mni", "sat", "fr"}) {
    switch_catalogue(code);
    // Active depends on the language asked for, not on finding a catalogue: "fr" maps to "en" yet
    // counts as active, so its misses are copied.
    EXPECT_TRUE(catalogue_active()) << code;
    Translated t = translate("Cancel");
    EXPECT_EQ(t.view(), "Cancel");
    EXPECT_FALSE(t.borrowed());
  }
}

TEST(CatalogueFormat, LinesAndEscapes) {
  auto map = parse_catalogue("x\ty\nlast\tline");
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map["last"], "line");
  EXPECT_TRUE(parse_catalogue("").empty());
  EXPECT_TRUE(parse_catalogue("\n\n").empty());
  // A doubled backslash is not an escape: in the second group the first backslash stays and the
  // next one joins the n to form a line break.
  EXPECT_EQ(unescape_line_breaks("a\\nb\\\\nc\\x"), "a\nb\\\nc\\x");
  EXPECT_EQ(unescape_line_breaks("no escapes"), "no escapes");
}

TEST(AssistantQuery, EncodesTheFirst500Characters) {
  struct Case {
    std::string text;
    std::string query;
  } cases[] = {{"a b", "a%20b"}, {"é", "%C3%A9"}, {"~-._", "~-._"}, {"+&=/", "%2B%26%3D%2F"}, {"", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(assistant_query_url(c.text), std::string(kMakerSite) + "/travidor?q=" + c.query + "&forced") << c.text;

  std::string long_text;
  // Each é is two bytes, so this tells a limit of 500 characters from one of 500 bytes, which
  // would keep only 250 of them.
  for (int i = 0; i < 600; ++i) long_text += "é";
  std::string url = assistant_query_url(long_text);
  std::string expected_query;
  for (int i = 0; i < 500; ++i) expected_query += "%C3%A9";
  EXPECT_EQ(url, std::string(kMakerSite) + "/travidor?q=" + expected_query + "&forced");
}

// ---- The catalogue files ------------------------------------------------

std::vector<std::pair<std::string, std::string>> read_lines(const std::filesystem::path& path) {
  // Binary mode keeps carriage returns from being translated, so the loop below strips them itself
  // on every platform.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A final line feed ends the loop without adding an empty entry, but a blank line in the
    // middle yields an empty key and value.
    start = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t tab = line.find('\t');
    lines.emplace_back(tab == std::string::npos ? line : line.substr(0, tab),
                       tab == std::string::npos ? "" : line.substr(tab + 1));
  }
  return lines;
}

std::size_t count_of(const std::string& s, std::string_view what) {
  std::size_t n = 0;
  // Resumes after each match, so matches don't overlap. The searched text must not be empty, or
  // the position would never advance.
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) ++n;
  return n;
}

TEST(CatalogueFiles, KeyListIsCompleteAndOrdered) {
  auto keys = read_lines(std::filesystem::path(KELVARIN_CATALOGUE_DIR) / "en.txt");
  // Has to stop the test on failure, because the fixed positions below would otherwise reach past
  // the end.
  ASSERT_EQ(keys.size(), 395u);
  std::vector<std::string> names;
  for (const auto& [k, v] : keys) {
    EXPECT_FALSE(k.empty());
    EXPECT_EQ(k, v);
    names.push_back(k);
  }
  // Only the first 374 keys are in byte order; the rest, from "Zoom +" on, keep an order of their
  // own.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.begin() + 374));
  EXPECT_EQ(names[374], "Zoom +");
  EXPECT_EQ(names[379], "Browse freely.\\nStay private.");
  EXPECT_EQ(names.back(), "Download several files");
  std::vector<std::string> sorted = names;
  // Sorting a copy brings equal keys together, since adjacent_find compares neighbours only.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a key occurs twice";
}

TEST(CatalogueFiles, EveryCatalogueHasEveryKeyInOrder) {
  const std::filesystem::path dir(KELVARIN_CATALOGUE_DIR);
  auto keys = read_lines(dir / "en.txt");
  for (std::string_view code : CATALOGUE_CODES) {
    const auto path = dir / (std::string(code) + ".txt");
    // A code may lack a file, but then nothing may be built in for it either.
    if (!std::filesystem::exists(path)) {
      EXPECT_TRUE(catalogue_text(code).empty()) << code << " is built in without a file";
      continue;
    }
    auto lines = read_lines(path);
    ASSERT_EQ(lines.size(), keys.size()) << code;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(lines[i].first, keys[i].first) << code << " line " << i + 1;
      EXPECT_FALSE(lines[i].second.empty()) << code << " line " << i + 1 << " has no translation";
      // Counts the two-character escape, as read_lines leaves it undecoded.
      EXPECT_EQ(count_of(lines[i].second, "\\n"), count_of(keys[i].first, "\\n"))
          << code << " line " << i + 1 << " changes the line breaks";
      // Each {} takes an argument, so a translation needs as many marks as its key.
      EXPECT_EQ(count_of(lines[i].second, "{}"), count_of(keys[i].first, "{}")) << code << " line " << i + 1;
    }
    EXPECT_FALSE(catalogue_text(code).empty()) << code << " exists but is not built in";
  }
}

TEST(CatalogueFiles, MissingCatalogueShowsEnglish) {
  // Whatever catalogues are built in, a code whose catalogue is absent or
  // empty leaves every text in English.
  for (std::string_view code : CATALOGUE_CODES) {
    if (!catalogue_text(code).empty()) continue;
    switch_catalogue(code);
    EXPECT_TRUE(catalogue_active());
    EXPECT_EQ(translate("Cancel").view(), "Cancel");
  }
  // Needed here because this test has no fixture to restore English.
  switch_catalogue("en");
}

}  // namespace
}  // namespace kelvarin::ui
