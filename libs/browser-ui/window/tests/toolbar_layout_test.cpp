/*
 * Pins down the arithmetic and text rules behind the toolbar without drawing anything. Tables of
 * inputs run through the width, spam flag and badge functions, and a built list of extensions runs
 * through the function that picks which ones get buttons. The tests share no state.
 */
#include "kelvarin/ui/window/toolbar_layout.h"

#include <gtest/gtest.h>

namespace kelvarin::ui {
namespace {

TEST(ToolbarLayout, AddressWidthShrinksForExtensionsAndTheSpamLabelDownTo100) {
  struct Case {
    float available;
    std::size_t extensions;
    bool spam;
    float width;
  };
  // Of the room given, 220 is held back, each drawn extension takes 36 and the spam label 128, so
  // 1000 with six extensions and the label leaves 1000 - 220 - 216 - 128 = 436. At 400 the same
  // sum is -164, which the floor lifts to 100.
  for (const Case c : {Case{1000, 0, false, 780}, Case{1000, 1, false, 744}, Case{1000, 6, false, 564},
                       // Only six buttons are drawn, so a seventh takes no room.
                       Case{1000, 7, false, 564}, Case{1000, 0, true, 652}, Case{1000, 6, true, 436},
                       Case{400, 6, true, 100}, Case{0, 0, false, 100}}) {
    EXPECT_FLOAT_EQ(address_width(c.available, c.extensions, c.spam), c.width)
        << c.available << " " << c.extensions << " " << c.spam;
  }
}

TEST(ToolbarLayout, FieldWidthLeavesTheBarsControlsAndStaysAtLeast40) {
  struct Case {
    float w;
    bool key;
    float field;
  };
  // The bar's controls take 112 and the key button 40 more: 500 - 112 - 40 = 348. 152 lands
  // exactly on the floor, 151 just under it.
  for (const Case c :
       {Case{500, false, 388}, Case{500, true, 348}, Case{152, false, 40}, Case{151, false, 40}, Case{100, true, 40}}) {
    EXPECT_FLOAT_EQ(address_field_width(c.w, c.key), c.field) << c.w << " " << c.key;
  }
}

TEST(ToolbarLayout, SpamFlagOnlyForASpamVerdictWhileTheFieldShowsThePagesAddress) {
  using privacy::SpamState;
  const std::string page = "https://spam.example/offer";
  struct Case {
    std::optional<SpamState> state;
    std::string text;
    bool flag;
  };
  // The text must equal the page's address exactly, so one added character clears the flag even
  // under a Spam verdict.
  for (const Case& c :
       {Case{SpamState::Spam, page, true}, Case{SpamState::Spam, page + "x", false}, Case{SpamState::Spam, "", false},
        Case{SpamState::Clean, page, false}, Case{SpamState::Checking, page, false},
        Case{SpamState::CheckFailed, page, false}, Case{std::nullopt, page, false}}) {
    std::optional<privacy::SpamVerdict> verdict;
    if (c.state) verdict = privacy::SpamVerdict{*c.state, "listed"};
    EXPECT_EQ(address_spam_flag(verdict, c.text, page), c.flag) << c.text;
  }
}

TEST(ToolbarLayout, ExtensionBadgeIsTheUpperCasedFirstCharacterOrE) {
  struct Case {
    std::string name, badge;
  };
  // The ß literal is split because a hex escape would take the d of "dict" as one more digit.
  for (const Case& c : {Case{"adblock", "A"}, Case{"", "E"},
                        Case{"\xC3\x9F"
                             "dict",
                             "SS"},  // ß upper-cases to SS
                        Case{"\xD0\xB6uk", "\xD0\x96"}, Case{"9gag", "9"}}) {
    EXPECT_EQ(extension_badge(c.name), c.badge) << c.name;
  }
}

}  // namespace
}  // namespace kelvarin::ui

namespace kelvarin::ui {
namespace {

TEST(ToolbarLayout, TheFirstSixEnabledExtensionsGetButtonsInStoreOrder) {
  std::vector<InstalledExtension> installed;
  for (int i = 0; i < 9; ++i) {
    InstalledExtension e;
    e.id = std::string(32, static_cast<char>('a' + i));
    e.enabled = i != 1 && i != 4;  // two switched off among the first seven
    installed.push_back(e);
  }
  std::vector<std::string> ids;
  for (const InstalledExtension* e : toolbar_extensions(installed)) ids.push_back(e->id.substr(0, 1));
  // b and e are switched off and use up none of the six places, so h still gets a button and i is
  // the one left out.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "d", "f", "g", "h"}));
  EXPECT_TRUE(toolbar_extensions({}).empty());
}

}  // namespace
}  // namespace kelvarin::ui
