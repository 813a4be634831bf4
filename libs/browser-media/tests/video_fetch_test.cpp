// The video thread against a loopback HTTP server: download and play,
// progress, stopping, failures and their texts, the size limit, and the
// private temporary folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <kelvarin/testing/http_server.h>
#include <kelvarin/testing/temp_dir.h>

#include "kelvarin/media/video_fetch.h"
#include "support/clips.h"

namespace kelvarin::media {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kelvarin::testing::HttpTestServer;
using kelvarin::testing::TestRequest;
using kelvarin::testing::TestResponse;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Folds the three states into one string, so tests compare states and failure texts alike. With a
// fourth state, std::get would throw here.
std::string status_text(PlayerShared& p) {
  auto s = player_status(p);
  if (std::holds_alternative<StatusReady>(s)) return "ready";
  if (std::holds_alternative<StatusPreparing>(s)) return "preparing";
  return std::get<StatusUnplayable>(s).text;
}

std::size_t files_in(const fs::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// One video thread with its own temporary root, player state and repaint counter. The repaint
// callback holds "this", so the object must stay in place and outlive the thread; the destructor
// joins before the members go, even when a failed ASSERT leaves the test early.
struct Fetch {
  kelvarin::testing::TempDir root{"kelvarin-video-test"};
  std::shared_ptr<PlayerShared> player = new_player_shared();
  std::atomic<int> repaints{0};
  std::thread thread;
  fs::path folder() const { return *video_temp_folder(root.path()); }
  // "tweak" sees the filled-in input before the thread starts, so it can replace a default. Call
  // start once per Fetch: assigning over a joinable std::thread terminates the program.
  void start(const std::string& address, auto&& tweak) {
    VideoFetchInput in{
        .address = address, .player = player, .repaint = [this] { ++repaints; }, .temp_root = root.path()};
    tweak(in);
    thread = std::move(*start_video_thread(std::move(in)));
  }
  void start(const std::string& address) {
    start(address, [](VideoFetchInput&) {});
  }
  // Polls on the test's own thread, about every 5 ms. The predicate runs before the deadline
  // check, so it is called at least once and may collect samples without a lock.
  bool wait(auto&& pred, std::chrono::milliseconds limit = 15s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // The flag is set before the join, which would otherwise wait for the thread to finish by
  // itself. The joinable check allows a second call, such as the destructor's after a test has
  // already ended or joined the thread.
  void end() {
    player->stop = true;
    if (thread.joinable()) thread.join();
  }
  ~Fetch() { end(); }
};

// Query and fragment are cut off before the last dot is sought, and the result is lowered:
// "clip.WEBM?x=1.2" gives "webm", not "2". Endings that are too long or hold a character such as
// "-" fall back to "mp4".
TEST(VideoFetch, ExtensionOfTheAddress) {
  struct Case {
    const char* address;
    const char* ext;
  } cases[] = {
      {"https://a.example/v/clip.WEBM?x=1.2", "webm"},
      {"https://cdn.example.com/watch?v=1", "mp4"},  // the only "." before "?" is the host's
      {"http://a.example/movie.mkv#t=3", "mkv"},
      {"http://a.example/a.toolongext", "mp4"},
      {"http://a.example/a.m-4", "mp4"},
      {"http://a.example/noext", "mp4"},  // "example/noext" holds a "/"
      {"http://a.example/dot.", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(video_extension(c.address), c.ext) << c.address;
}

// The whole value has to be a number: "12a" gives nothing rather than 12. The run of nines exceeds
// the 64-bit maximum of about 1.8e19 and must not wrap. "0" is a real length, distinct from none.
TEST(VideoFetch, ContentLengthValues) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> length;
  } cases[] = {
      {"1234", 1234},
      {"+17", 17},
      {"0", 0},
      {"", std::nullopt},
      {"12a", std::nullopt},
      {"-5", std::nullopt},
      {"1 2", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.length) << c.value;
}

TEST(VideoFetch, DownloadsPlaysAndDeletesTheFile) {
  const std::string clip = read_all(testing::h264_aac_mp4());
  HttpTestServer server([&](const TestRequest&) {
    // The plus one rounds up, giving at most 8 pieces: 20000 bytes would go out as seven of 2501
    // and one of 2493. The pauses let the 5 ms polling see a half-done download.
    return TestResponse{.headers = {{"Content-Type", "video/mp4"}},
                        .body = clip,
                        .chunk_delay_ms = 20,
                        .chunk_bytes = clip.size() / 8 + 1};
  });
  Fetch f;
  std::vector<std::uint32_t> progress;
  f.start(server.base_url() + "/films/clip.mp4?session=1");
  ASSERT_TRUE(f.wait([&] {
    progress.push_back(f.player->download_permille.load());
    return status_text(*f.player) != "preparing";
  }));
  EXPECT_EQ(status_text(*f.player), "ready");
  EXPECT_EQ(f.player->download_permille.load(), 1000u);
  EXPECT_TRUE(std::ranges::any_of(progress, [](auto v) { return v > 0 && v < 1000; })) << "progress moved";
  // An ASSERT, because the next line dereferences the first directory entry. The thread has not
  // been told to stop yet, so the file must still exist.
  ASSERT_EQ(files_in(f.folder()), 1u);
  const auto stored = fs::directory_iterator(f.folder())->path();
  EXPECT_EQ(stored.extension(), ".mp4");
  EXPECT_EQ(fs::status(stored).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(server.requests().front().header("user-agent"), "Mozilla/5.0 Kelvarin-Browser");
  f.end();
  EXPECT_EQ(files_in(f.folder()), 0u) << "the temporary file goes when decoding ends";
  EXPECT_GE(f.repaints.load(), 1);
}

// The texts tell three stages apart: no usable answer, a body that broke off, and a complete body
// the decoder refuses. Each case has its own root, so leftovers cannot mix.
TEST(VideoFetch, FailuresGiveTheirTexts) {
  const std::string clip = read_all(testing::h264_silent_mp4());
  HttpTestServer server([&](const TestRequest& r) {
    if (r.path == "/missing") return TestResponse{.status = 404, .body = "no"};
    if (r.path == "/to-file") return TestResponse{.status = 302, .headers = {{"Location", "file:///etc/passwd"}}};
    // Both 2.5 s delays outlast the 1 s idle limit set below. Here it runs out before the answer,
    // which is a failed fetch; in the next route half the body has arrived before the gap, so it
    // is an interrupted download.
    if (r.path == "/silent-server") return TestResponse{.body = clip, .delay_ms = 2500};
    if (r.path == "/stalls")
      return TestResponse{.body = clip, .chunk_delay_ms = 2500, .chunk_bytes = clip.size() / 2 + 1};
    if (r.path == "/not-video") return TestResponse{.body = "<html>hello</html>"};
    return TestResponse{.status = 500};
  });
  struct Case {
    const char* path;
    const char* starts;
  } cases[] = {
      {"/missing", "The video could not be fetched ("},
      {"/to-file", "The video could not be fetched ("},  // redirects stay on http(s)
      {"/silent-server", "The video could not be fetched ("},
      {"/stalls", "The video download was interrupted ("},
      {"/not-video", "This file could not be opened ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Fetch f;
    f.start(server.base_url() + c.path, [](VideoFetchInput& in) { in.idle_timeout = 1s; });
    // Joins without setting the stop flag, since end() could replace the failure text under test
    // with "Stopped.".
    f.thread.join();
    EXPECT_TRUE(status_text(*f.player).starts_with(c.starts)) << status_text(*f.player);
    EXPECT_EQ(files_in(f.folder()), 0u) << "no partial file is left behind";
  }
}

TEST(VideoFetch, AMovingBodyIsNotCutOffByTheIdleLimit) {
  const std::string clip = read_all(testing::h264_silent_mp4());
  HttpTestServer server([&](const TestRequest&) {
    // At most 16 pieces, 150 ms apart: the whole transfer outlasts the 1 s limit while each gap
    // stays below it. A limit counted from the start of the request would fail here.
    return TestResponse{.body = clip, .chunk_delay_ms = 150, .chunk_bytes = clip.size() / 16 + 1};
  });
  Fetch f;
  f.start(server.base_url() + "/slow.mp4", [](VideoFetchInput& in) { in.idle_timeout = 1s; });
  ASSERT_TRUE(f.wait([&] { return status_text(*f.player) != "preparing"; }));
  EXPECT_EQ(status_text(*f.player), "ready") << "2.4 s of transfer, never 1 s idle";
}

TEST(VideoFetch, ClosingDuringTheDownloadStopsAndDeletesThePartialFile) {
  const std::string clip = read_all(testing::h264_silent_mp4());
  HttpTestServer server([&](const TestRequest&) {
    return TestResponse{.body = clip, .chunk_delay_ms = 100, .chunk_bytes = 512, .chunked = true};
  });
  Fetch f;
  f.start(server.base_url() + "/v.mp4");
  // Waits until the partial file exists; stopping earlier would let the deletion check pass with
  // nothing to delete.
  ASSERT_TRUE(f.wait([&] { return files_in(f.folder()) == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(f.player->download_permille.load(), 0u) << "without a length the progress stays at 0";
  const auto started = std::chrono::steady_clock::now();
  f.end();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(status_text(*f.player), "Stopped.");
  EXPECT_EQ(files_in(f.folder()), 0u);
}

TEST(VideoFetch, ATooLargeVideoIsOpenedByAddress) {
  // The faststart flag puts the mp4 index ahead of the media data, so a decoder reading over HTTP
  // can begin without fetching the end first.
  const std::string clip = read_all(testing::make_clip(
      "faststart.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -c:v libx264 -movflags +faststart"));
  const std::string playlist = "#EXTM3U\n#EXTINF:1,\nfile:///etc/hostname\n";
  HttpTestServer server(
      [&](const TestRequest& r) { return TestResponse{.body = r.path == "/list.m3u8" ? playlist : clip}; });
  {
    Fetch f;
    f.start(server.base_url() + "/big.mp4", [](VideoFetchInput& in) { in.size_limit = 1000; });
    ASSERT_TRUE(f.wait([&] { return status_text(*f.player) != "preparing"; }));
    EXPECT_EQ(status_text(*f.player), "ready");
    EXPECT_EQ(f.player->download_permille.load(), 1000u);
    EXPECT_EQ(files_in(f.folder()), 0u);
    EXPECT_GE(server.requests().size(), 2u) << "the decoder fetched the address itself";
  }
  {
    // A playlist fetched by address would open other addresses and files.
    Fetch f;
    // The playlist has 40 bytes, so a limit of 10 sends it down the by-address route too. The
    // expected text is about opening, not fetching, because the refusal belongs to the decoder.
    f.start(server.base_url() + "/list.m3u8", [](VideoFetchInput& in) { in.size_limit = 10; });
    f.thread.join();
    EXPECT_TRUE(status_text(*f.player).starts_with("This file could not be opened (")) << status_text(*f.player);
  }
}

TEST(VideoFetch, TheDecoderChecksCertificatesOfAddressesItOpens) {
  const std::string clip = read_all(testing::h264_silent_mp4());
  HttpTestServer server([&](const TestRequest&) { return TestResponse{.body = clip}; }, /*tls=*/true);
  // The fetch trusts the test certificate; the decoder, reading the address
  // itself, knows only the system's authorities and must refuse it.
  Fetch f;
  f.start(server.base_url() + "/big.mp4", [](VideoFetchInput& in) {
    // The low limit forces the by-address route, and ca_file gets the first fetch through TLS.
    // Without ca_file the fetch itself would fail and the decoder's own check would not be
    // reached.
    in.size_limit = 100;
    in.ca_file = kelvarin::testing::test_tls_files().cert_file;
  });
  f.thread.join();
  EXPECT_TRUE(status_text(*f.player).starts_with("This file could not be opened (")) << status_text(*f.player);
  EXPECT_GE(server.requests().size(), 1u);
}

TEST(VideoFetch, TheTemporaryFolderIsPrivateAndTheSweepTakesOnlyOurOldFiles) {
  kelvarin::testing::TempDir root("kelvarin-video-sweep");
  const fs::path folder = root.path() / ("kelvarin-video-" + std::to_string(::geteuid()));
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);  // left world-writable by someone
  auto made = video_temp_folder(root.path());
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(fs::status(*made).permissions() & fs::perms::all, fs::perms::owner_all);

  auto old_file = [&](const std::string& name) {
    // The temporary stream closes at the end of this statement, before utimes runs; a later write
    // would bring the modification time back to now. 7200 s is two hours, past the one-hour age
    // limit.
    std::ofstream(folder / name) << "x";
    struct timeval t[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    ::utimes((folder / name).c_str(), t);
  };
  old_file("1700000000000000000.mp4");
  old_file("notes.txt");
  std::ofstream(folder / "1800000000000000000.webm") << "fresh";
  kelvarin::testing::TempDir elsewhere("kelvarin-video-target");
  std::ofstream(elsewhere.path() / "precious") << "keep";
  fs::create_symlink(elsewhere.path() / "precious", folder / "1600000000000000000.mp4");
  // lutimes changes the link itself, where utimes would follow it to the target. The link must
  // look old, or it would survive for its age and not for being a link.
  struct timeval t[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  ::lutimes((folder / "1600000000000000000.mp4").c_str(), t);

  // Each entry that must survive tests one condition: the name pattern, the age, or not being a
  // link. Dropping one of these checks from the sweep deletes the matching entry.
  sweep_video_folder(folder);
  EXPECT_FALSE(fs::exists(folder / "1700000000000000000.mp4"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt")) << "not a name we make";
  EXPECT_TRUE(fs::exists(folder / "1800000000000000000.webm")) << "younger than an hour";
  EXPECT_TRUE(fs::is_symlink(folder / "1600000000000000000.mp4")) << "links are not ours";
  EXPECT_EQ(read_all(elsewhere.path() / "precious"), "keep");

  // A link put where the folder goes is refused, not written through.
  kelvarin::testing::TempDir other("kelvarin-video-link");
  fs::create_directory_symlink(elsewhere.path(), other.path() / ("kelvarin-video-" + std::to_string(::geteuid())));
  EXPECT_FALSE(video_temp_folder(other.path()).has_value());
}

TEST(VideoFetch, LocalAddressesGoStraightToTheDecoder) {
  Fetch f;
  // No server is involved: the decoder opens the path itself, and progress must still end at 1000
  // although nothing was downloaded.
  f.start("file://" + testing::h264_silent_mp4().string());
  ASSERT_TRUE(f.wait([&] { return status_text(*f.player) != "preparing"; }));
  EXPECT_EQ(status_text(*f.player), "ready");
  EXPECT_EQ(f.player->download_permille.load(), 1000u);
  Fetch empty;
  empty.start("");
  empty.thread.join();
  EXPECT_TRUE(status_text(*empty.player).starts_with("This file could not be opened (")) << status_text(*empty.player);
}

}  // namespace
}  // namespace kelvarin::media
