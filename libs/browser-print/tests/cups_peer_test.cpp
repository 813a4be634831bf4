// The tests' own scheduler starts for an ordinary user too: Debian keeps
// cupsd and its admin tools in /usr/sbin, outside such a user's PATH.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/cups_peer.h"

namespace kelvarin::print {
namespace {

// Debian's PATH for users other than root, for the length of a test.
class UserPath {
 public:
  UserPath() {
    if (const char* p = std::getenv("PATH")) saved_ = p;
    ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games", 1);
  }
  ~UserPath() {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(CupsPeer, StartsAndTakesQueuesWithAnOrdinaryUsersPath) {
  UserPath path;
  testing::CupsPeer peer;
  ASSERT_TRUE(peer.running()) << peer.why_not();
  EXPECT_TRUE(peer.add_queue("kelvarin_user_path", true));
  EXPECT_TRUE(peer.run_tool("cupsreject kelvarin_user_path"));
  EXPECT_TRUE(peer.run_tool("cupsaccept kelvarin_user_path"));
}

}  // namespace
}  // namespace kelvarin::print
