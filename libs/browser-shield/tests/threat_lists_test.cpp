#include "kelvarin/shield/threat_lists.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "kelvarin/shield/address_check.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::shield {
namespace {

void write(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

TextSet set_of(std::initializer_list<std::string> items) { return TextSet(items.begin(), items.end()); }

TEST(ThreatListParsing, HostListKeepsOnlyAddressedHostsLowered) {
  const std::string text =
      "# URLhaus hosts\r\n"
      "127.0.0.1   Evil.Example.COM # seen today\r\n"
      "0.0.0.0\tsecond.example\n"
      "   # indented comment 127.0.0.1 x.example\n"
      "bare.example.com\n"
      "10.0.0.1 other-address.example\n"
      "127.0.0.2 near-miss.example\n"
      "0.0.0.0\n"
      "0.0.0.0\u00a0nbsp-separated.example\n"  // Unicode white space splits too
      "0.0.0.0 dotted.example.\n"
      "127.0.0.1 last-line-without-lf.example";
  EXPECT_EQ(parse_host_list(text), set_of({"evil.example.com", "second.example", "nbsp-separated.example",
                                           "dotted.example", "last-line-without-lf.example"}));
}

TEST(ThreatListParsing, LinkListStoresNormalForm) {
  const std::string text =
      "# comment\n"
      "  http://Mal.Example.com/drop/?id=5#part  \r\n"
      "http://mal.example.com/drop/\n"
      "https://user:secret@files.example.net/a.exe\n"
      "HTTP://caps.example.com/x\n"
      "ftp://ftp.example.com/file\n"
      "http://\n"
      "https://[broken/\n"
      "https://site.example/\n";
  EXPECT_EQ(parse_link_list(text), set_of({"http://mal.example.com/drop/?id=5", "http://mal.example.com/drop",
                                           "https://files.example.net/a.exe", "https://site.example"}));
}

TEST(ThreatListParsing, HashListNeedsExactly64HexDigits) {
  const std::string upper(64, 'A');
  const std::string text = upper + "\n" + std::string(63, 'b') + "\n" + std::string(65, 'c') + "\n" +
                           std::string(63, 'd') + "g\n  " + std::string(64, '7') + "\t\r\n";
  EXPECT_EQ(parse_hash_list(text), set_of({std::string(64, 'a'), std::string(64, '7')}));

  ThreatLists lists;
  lists.replace({}, {}, parse_hash_list(text), 0);
  EXPECT_TRUE(lists.is_malware_hash(std::string(64, 'a')));
  EXPECT_TRUE(lists.is_malware_hash(upper));
  EXPECT_FALSE(lists.is_malware_hash(std::string(64, 'b')));
}

TEST(ThreatListLoading, MissingFilesGiveEmptyListsAndNoTime) {
  kelvarin::testing::TempDir dir("kelvarin-shield");
  ThreatLists lists;
  lists.load(dir.path() / "absent");
  ThreatListStatus status = lists.status();
  EXPECT_EQ(status.refreshed_at, 0u);
  EXPECT_EQ(status.host_count, 21u);
  EXPECT_EQ(status.link_count, 0u);
  EXPECT_EQ(status.hash_count, 0u);
  EXPECT_FALSE(status.busy);
  EXPECT_FALSE(status.last_error);
}

TEST(ThreatListLoading, LoadsAllThreeFilesWithTheHostFileTime) {
  kelvarin::testing::TempDir dir("kelvarin-shield");
  write(dir.path() / kHostListFile, "127.0.0.1 a.example\n0.0.0.0 b.example\n");
  write(dir.path() / kLinkListFile, "http://c.example/x\n");
  write(dir.path() / kHashListFile, std::string(64, 'f') + "\n");
  auto when =
      std::filesystem::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000000)));
  std::filesystem::last_write_time(dir.path() / kHostListFile, when);

  ThreatLists lists;
  lists.load(dir.path());
  ThreatListStatus status = lists.status();
  EXPECT_EQ(status.refreshed_at, 1700000000u);
  EXPECT_EQ(status.host_count, 23u);
  EXPECT_EQ(status.link_count, 1u);
  EXPECT_EQ(status.hash_count, 1u);
}

// A list is rewritten whole by the feed; a single bad byte (a truncated
// multi-byte name, a stray Latin-1 comment) must not throw the list away.
TEST(ThreatListLoading, InvalidUtf8CostsOnlyItsLine) {
  kelvarin::testing::TempDir dir("kelvarin-shield");
  write(dir.path() / kHostListFile,
        "# caf\xe9 list\n127.0.0.1 a.example\n127.0.0.1 b\xff.example\n0.0.0.0 c.example\n");
  ThreatLists lists;
  lists.load(dir.path());
  EXPECT_EQ(lists.find("a.example", ""), Listed::Host);
  EXPECT_EQ(lists.find("c.example", ""), Listed::Host);
  EXPECT_EQ(lists.status().host_count, 21u + 3u);  // the damaged line reads as its own odd host
}

TEST(ThreatListLoading, ReadersNeverSeeHalfSwappedLists) {
  auto sets = [](int n) {
    TextSet hosts, links, hashes;
    for (int i = 0; i < n; ++i) {
      std::string digit(1, static_cast<char>('0' + i));
      hosts.insert("h" + digit);
      links.insert("l" + digit);
      hashes.insert("d" + digit);
    }
    return std::tuple{hosts, links, hashes};
  };
  ThreatLists lists;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int round = 0; round < 2000; ++round) {
      auto [h, l, d] = sets(1 + round % 3);
      lists.replace(std::move(h), std::move(l), std::move(d), static_cast<std::uint64_t>(1 + round % 3));
    }
    done = true;
  });
  int mismatches = 0;
  while (!done) {
    ThreatListStatus s = lists.status();
    if (s.host_count - 21 != s.link_count || s.link_count != s.hash_count || s.hash_count != s.refreshed_at)
      ++mismatches;
  }
  writer.join();
  EXPECT_EQ(mismatches, 0);
}

TEST(ThreatListLoading, ProcessWideStoreServesTheChecks) {
  kelvarin::testing::TempDir dir("kelvarin-shield");
  write(dir.path() / kHostListFile, "127.0.0.1 listed.example\n");
  write(dir.path() / kHashListFile, std::string(64, 'e') + "\n");
  load_threat_lists(dir.path());
  EXPECT_EQ(threat_list_status().host_count, 22u);
  EXPECT_TRUE(is_malware_hash(std::string(64, 'E')));
  auto url = base::parse_url("https://www.listed.example/");
  ASSERT_TRUE(url);
  EXPECT_TRUE(check_url(*url));
  allow_host("WWW.Listed.Example");
  EXPECT_FALSE(check_url(*url));
  request_threat_list_refresh();
  EXPECT_TRUE(threat_list_status().busy);
}

}  // namespace
}  // namespace kelvarin::shield
