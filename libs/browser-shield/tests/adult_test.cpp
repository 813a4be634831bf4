#include "kelvarin/shield/adult.h"

#include <gtest/gtest.h>

#include <thread>

namespace kelvarin::shield {
namespace {

using Words = std::optional<std::vector<std::string>>;

TEST(CountWholeWord, LettersAndDigitsOfAnyScriptJoinWords) {
  struct Case {
    std::string_view text, word;
    std::size_t want;
  } cases[] = {
      {"porn porn", "porn", 2},
      {"pornography", "porn", 0},
      {"porn2", "porn", 0},
      {"éporn", "porn", 0},  // accented letter before
      {"pornा", "porn", 0},  // a Devanagari vowel sign is alphabetic
      {"porn²", "porn", 0},  // a superscript digit is numeric
      {"_porn_ +porn+ (porn).", "porn", 3},
      {"xxxx", "xx", 0},  // occurrences never overlap and both touch an x
      {"aa aa", "aa aa", 1},
      {"", "porn", 0},
      {"porn", "", 0},
      {"सेक्स सेक्स", "सेक्स", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(count_whole_word(c.text, c.word), c.want) << c.text << " / " << c.word;
}

Words check(std::string_view host, std::string_view path, std::string_view title, std::string_view text,
            std::vector<std::string> keywords = {}) {
  return check_adult_content(host, path, title, text, keywords);
}

TEST(CheckAdultContent, StrongWordsDecideInTheHeadAndTwiceInTheBody) {
  struct Case {
    std::string name;
    std::string_view host, path, title, text;
    Words want;
  } cases[] = {
      {"title whole word", "example.com", "/", "Free PORN here", "", Words{{"porn"}}},
      {"longer word only", "example.com", "/", "History of pornography", "", Words{{"pornography"}}},
      {"host letters inside a label", "myporngallery.example", "/", "Gallery", "", Words{{"porn"}}},
      {"three letters glued in host", "bestxxxsite.example", "/", "Home", "", std::nullopt},
      {"three letters between hyphens", "best-xxx-site.example", "/", "Home", "", Words{{"xxx"}}},
      {"path words", "example.com", "/videos/sex-cam/index.html", "Videos", "", Words{{"sex cam"}}},
      {"twice in the body", "example.com", "/", "News", "nsfw stuff and more nsfw", Words{{"nsfw"}}},
      {"once in the body", "example.com", "/", "News", "one nsfw post", std::nullopt},
      {"clean page", "example.com", "/blog/cooking", "Cake recipes", "flour sugar eggs", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.host, c.path, c.title, c.text), c.want) << c.name;
}

TEST(CheckAdultContent, WeakWordsOnlyAddUp) {
  // One weak word five times counts 3.
  EXPECT_EQ(check("example.com", "/", "Art", "nude nude nude nude nude"), std::nullopt);
  // ...and 2 more in the title: 5, still short.
  EXPECT_EQ(check("example.com", "/", "Nude art", "nude nude nude nude nude"), std::nullopt);
  // Three weak words once in the text, one also in the title: 1 + 1 + 1 + 2 = 5.
  EXPECT_EQ(check("example.com", "/", "Lingerie shop", "lingerie, fetish and escort"), std::nullopt);
  // One more weak occurrence makes 6.
  EXPECT_EQ(check("example.com", "/", "Lingerie shop", "lingerie, fetish, escort and escort"),
            (Words{{"escort", "fetish", "lingerie"}}));
  // A strong word once (3) and three weak occurrences (3) make 6.
  EXPECT_EQ(check("example.com", "/", "Blog", "hentai: nude naked erotic"),
            (Words{{"hentai", "nude", "naked", "erotic"}}));
}

TEST(CheckAdultContent, UserKeywordsAreTrimmedLoweredAndScoredLikeStrongWords) {
  std::vector<std::string> keywords = {"  Spicy  ", "ab", "ÉTÉ"};
  EXPECT_EQ(check("example.com", "/", "Very spicy recipes", "", keywords), (Words{{"spicy"}}));
  EXPECT_EQ(check("example.com", "/", "Summer", "spicy spicy", keywords), std::nullopt);                    // 4
  EXPECT_EQ(check("example.com", "/", "Summer", "spicy spicy spicy spicy", keywords), (Words{{"spicy"}}));  // 6
  EXPECT_EQ(check("example.com", "/", "ab ab ab", "ab ab ab ab", keywords), std::nullopt);  // two letters: ignored
  EXPECT_EQ(check("example.com", "/", "Un été", "", keywords), (Words{{"été"}}));           // Unicode lowering
  // A user word equal to a built-in one is not listed twice.
  EXPECT_EQ(check("example.com", "/", "Porn", "", {"PORN"}), (Words{{"porn"}}));
}

TEST(CheckAdultContent, KeepsTheFirstSixInStrongWeakUserOrder) {
  auto words =
      check("example.com", "/", "xxx hentai nsfw", "nude naked erotic fetish milf", {"zebra", "zebra crossing"});
  ASSERT_TRUE(words);
  EXPECT_EQ(*words, (std::vector<std::string>{"xxx", "hentai", "nsfw", "nude", "naked", "erotic"}));
}

TEST(AdultKeywordSlot, ReplacedWholeAndCopiedOut) {
  set_adult_keywords(true, {"alpha", "beta"});
  EXPECT_TRUE(adult_warning());
  EXPECT_EQ(adult_keywords(), (std::vector<std::string>{"alpha", "beta"}));

  // Readers on other threads see one list or the other, never a mix.
  std::thread writer([] {
    for (int i = 0; i < 5000; ++i)
      set_adult_keywords(i % 2 == 0,
                         i % 2 == 0 ? std::vector<std::string>{"x", "y", "z"} : std::vector<std::string>{"q"});
  });
  int odd = 0;
  for (int i = 0; i < 5000; ++i) {
    std::size_t n = adult_keywords().size();
    if (n != 1 && n != 2 && n != 3) ++odd;
  }
  writer.join();
  EXPECT_EQ(odd, 0);
  set_adult_keywords(false, {});
  EXPECT_FALSE(adult_warning());
  EXPECT_TRUE(adult_keywords().empty());
}

}  // namespace
}  // namespace kelvarin::shield
