#include "kelvarin/shield/verdict.h"

#include <gtest/gtest.h>

namespace kelvarin::shield {
namespace {

TEST(FileVerdict, LevelOnlyRisesAndSummaryTakesLastOfHighest) {
  FileVerdict v;
  EXPECT_EQ(v.level, WarningLevel::None);
  EXPECT_EQ(verdict_summary(v), "No threats found.");

  add_warning(v, "w1");
  add_warning(v, "w2");
  EXPECT_EQ(v.level, WarningLevel::Warning);
  EXPECT_EQ(verdict_summary(v), "w2");

  add_danger(v, "d1");
  add_warning(v, "w3");
  EXPECT_EQ(v.level, WarningLevel::Danger);
  EXPECT_EQ(verdict_summary(v), "d1");

  add_danger(v, "d2");
  EXPECT_EQ(verdict_summary(v), "d2");
  EXPECT_EQ(v.findings.size(), 5u);
}

TEST(FileVerdict, RiskyExtensionsFoldAsciiCase) {
  EXPECT_EQ(std::size(kRiskyExtensions), 33u);
  EXPECT_TRUE(is_risky_extension("EXE"));
  EXPECT_TRUE(is_risky_extension("vhdx"));
  EXPECT_FALSE(is_risky_extension("exe "));
  EXPECT_FALSE(is_risky_extension("pdf"));
  EXPECT_FALSE(is_risky_extension(""));
}

}  // namespace
}  // namespace kelvarin::shield
