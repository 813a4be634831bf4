/*
 * Checks what check_url answers for whole addresses, given the built-in miner hosts, a host list,
 * a link list and a set of allowed hosts. A row of address and expected outcome goes through
 * judge, which parses the address, asks check_url and reduces the reason to a Want; expect_cases
 * runs a table of such rows. The fixture is built anew for each of its tests, so a test may swap
 * lists or allow hosts without changing what the next one starts from.
 */
#include "kelvarin/shield/address_check.h"

#include <gtest/gtest.h>

namespace kelvarin::shield {
namespace {

// Pass means that no threat was reported; the other three each stand for one of the reason
// constants.
enum class Want { Pass, Miner, Host, Link };

// Compares the reported reason with the known constants. An address that does not parse fails the
// test and then counts as Pass, so the rows after it still run.
Want judge(const ThreatLists& lists, std::string_view address) {
  auto url = base::parse_url(address);
  EXPECT_TRUE(url) << address;
  if (!url) return Want::Pass;
  auto threat = check_url(lists, *url);
  if (!threat) return Want::Pass;
  if (threat->reason == kMinerReason) return Want::Miner;
  if (threat->reason == kListedHostReason) return Want::Host;
  if (threat->reason == kListedLinkReason) return Want::Link;
  // An unknown reason fails here even in a row that wants Pass, so a new reason cannot hide behind
  // the fallback value.
  ADD_FAILURE() << "unknown reason " << threat->reason;
  return Want::Pass;
}

struct Case {
  std::string_view address;
  Want want;
};

// EXPECT_EQ carries on after a mismatch and prints the address, so one run shows each row that is
// wrong.
void expect_cases(const ThreatLists& lists, std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(judge(lists, c.address), c.want) << c.address;
}

class AddressCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host entries are a dotted name, a one-label name and a mixed-case name. The links are a
    // plain path, one with a query, one with its own port and one that is only an origin.
    lists.replace(parse_host_list("127.0.0.1 malware.example.com\n0.0.0.0 intranet\n0.0.0.0 Shouty.Example\n"),
                  parse_link_list("http://dl.example.org/payload.exe\n"
                                  "https://files.example.net/a/b/?id=7\n"
                                  "http://ports.example:8080/x.exe\n"
                                  "https://bare.example/\n"),
                  {}, 1);
  }
  ThreatLists lists;
};

// Hosts match on whole labels: cdn.coinhive.com is caught, notcoinhive.com is not. A link matches
// despite a fragment, user info, port 80 on http, a dot after the host or slashes at the end of
// the path, but scheme, path and query must agree. A slash before the query counts, so /a/b?id=7
// is not /a/b/?id=7.
TEST_F(AddressCheck, JudgesByMinerTableHostListAndLinkList) {
  expect_cases(lists, {
                          {"file:///etc/passwd", Want::Pass},
                          {"data:text/html,<script src=https://coinhive.com/x.js></script>", Want::Pass},
                          {"kelvarin://settings", Want::Pass},
                          {"ws://coinhive.com/", Want::Pass},
                          {"https://COINHIVE.com/lib.js", Want::Miner},
                          {"https://cdn.coinhive.com:8443/x", Want::Miner},
                          {"https://notcoinhive.com/", Want::Pass},
                          {"https://coinhive.com.example/", Want::Pass},
                          {"http://malware.example.com/", Want::Host},
                          {"http://MALWARE.example.com./", Want::Host},  // the same host as without the dot
                          {"https://coinhive.com./", Want::Miner},
                          {"https://a.b.malware.example.com/x?q", Want::Host},
                          {"http://example.com/", Want::Pass},
                          {"http://shouty.example/", Want::Host},
                          {"http://intranet/", Want::Host},
                          {"http://www.intranet/", Want::Pass},  // a one-label entry never covers hosts under it
                          {"http://dl.example.org/payload.exe", Want::Link},
                          {"http://dl.example.org/payload.exe#again", Want::Link},
                          {"http://user:pw@dl.example.org/payload.exe", Want::Link},
                          {"http://dl.example.org/payload.exe///", Want::Link},
                          {"http://dl.example.org./payload.exe", Want::Link},
                          {"http://dl.example.org:80/payload.exe", Want::Link},
                          {"http://dl.example.org/payload.exe?x=1", Want::Pass},
                          {"https://dl.example.org/payload.exe", Want::Pass},
                          {"http://dl.example.org/other.exe", Want::Pass},
                          {"https://files.example.net/a/b/?id=7#f", Want::Link},
                          {"https://files.example.net/a/b?id=7", Want::Pass},
                          {"https://files.example.net/a/b/?id=8", Want::Pass},
                          // A link's port is part of the link.
                          {"http://ports.example:8080/x.exe", Want::Link},
                          {"http://PORTS.example.:8080/x.exe", Want::Link},
                          {"http://ports.example/x.exe", Want::Pass},
                          {"http://ports.example:8081/x.exe", Want::Pass},
                          // A link that is only an origin.
                          {"https://bare.example", Want::Link},
                          {"https://bare.example/?", Want::Link},
                          {"https://bare.example/x", Want::Pass},
                      });
}

// A thread keeps its own share of a store's lists between checks: a swap
// must reach it at its next check, and each store keeps its own lists.
TEST_F(AddressCheck, ANewListTakesEffectAtTheNextCheckOfAThreadThatAskedBefore) {
  ThreatLists other;
  other.replace(parse_host_list("0.0.0.0 other.example\n"), parse_link_list("http://other.example/x\n"), {}, 1);
  // The second round asks both stores again on a thread that has just used the other one, so lists
  // kept for one store would show up as wrong answers for the other.
  for (int i = 0; i < 2; ++i) {
    expect_cases(lists, {{"http://malware.example.com/", Want::Host}, {"http://other.example/", Want::Pass}});
    expect_cases(other, {{"http://malware.example.com/", Want::Pass}, {"http://other.example/", Want::Host}});
  }
  // Both lists are replaced whole, not merged: the old host and the old link must pass now.
  lists.replace(parse_host_list("0.0.0.0 fresh.example\n"), parse_link_list("http://fresh.example.org/y\n"), {}, 2);
  expect_cases(lists, {
                          {"http://malware.example.com/", Want::Pass},
                          {"http://dl.example.org/payload.exe", Want::Pass},
                          {"http://fresh.example/", Want::Host},
                          {"http://fresh.example.org/y", Want::Link},
                      });
  // Swapping the lists of one store leaves the other store's entries in force.
  expect_cases(other, {{"http://other.example/", Want::Host}});
}

// An allowance lifts all three kinds of threat, but for that one host: sub.malware.example.com and
// cdn.coinhive.com are still caught.
TEST_F(AddressCheck, AllowedHostPassesExactlyThatHost) {
  lists.allow_host("Malware.Example.COM");
  lists.allow_host("coinhive.com");
  // This host is known only through a link entry, so its row shows that allowing a host also
  // overrides the link list.
  lists.allow_host("dl.example.org");
  lists.allow_host("Shouty.Example.");  // as the blocked page's address spelled it
  expect_cases(lists, {
                          {"http://shouty.example/", Want::Pass},
                          {"http://shouty.example./", Want::Pass},
                          {"http://malware.example.com/any/path", Want::Pass},
                          {"http://sub.malware.example.com/", Want::Host},
                          {"https://coinhive.com/lib.js", Want::Pass},
                          {"https://cdn.coinhive.com/lib.js", Want::Miner},
                          {"http://dl.example.org/payload.exe", Want::Pass},
                      });
}

// No list is ever loaded into this store, so the miner verdict must come without one.
TEST(AddressCheckEmptyLists, OnlyMinersAndAllowedHostsAct) {
  ThreatLists empty;
  expect_cases(empty, {
                          {"https://webmine.pro/", Want::Miner},
                          {"https://malware.example.com/", Want::Pass},
                          {"http://dl.example.org/payload.exe", Want::Pass},
                      });
  // The same address turns from Miner to Pass, with nothing but the allowance changed.
  empty.allow_host("webmine.pro");
  EXPECT_EQ(judge(empty, "https://webmine.pro/"), Want::Pass);
}

}  // namespace
}  // namespace kelvarin::shield
