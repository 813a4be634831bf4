// A program that starts the threat-list feed on the process-wide store
// against the given server, waits until the server has the feed's request,
// and returns from main while the answer is still arriving: its exit must
// be clean. Arguments: shield folder, server base, CA file, marker file and
// the milliseconds to wait after the marker appears.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "kelvarin/shield/shield_feed.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc != 6) {
    std::fprintf(stderr, "usage: feed_exit_probe FOLDER BASE CA MARKER WAIT_MS\n");
    return 2;
  }
  kelvarin::shield::FeedOptions options;
  options.folder = argv[1];
  options.urlhaus_base = argv[2];
  options.bazaar_base = argv[2];
  options.ca_file = argv[3];
  kelvarin::shield::ThreatLists& lists = kelvarin::shield::threat_lists();
  lists.refresh_requested.store(true);
  kelvarin::shield::start_shield_feed(lists, std::move(options));
  const std::filesystem::path marker = argv[4];
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(marker)) {
    if (std::chrono::steady_clock::now() > until) return 3;
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[5])));
  return 0;
}
