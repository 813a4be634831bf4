// The FFmpeg decoder as a module: not mapped until the first video plays,
// found at its fixed place, and a module that will not load is the player's
// status instead of a crash.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <kelvarin/testing/temp_dir.h>

#include "decoder_loader.h"
#include "kelvarin/media/decoder.h"
#include "support/clips.h"

namespace kelvarin::media {
namespace {

using namespace std::chrono_literals;

std::string own_maps() {
  std::ifstream in("/proc/self/maps");
  return {std::istreambuf_iterator<char>(in), {}};
}

bool is_ready(PlayerShared& p) { return std::holds_alternative<StatusReady>(player_status(p)); }

TEST(DecoderModule, FFmpegIsMappedOnlyOnceSomethingPlays) {
  // Another test in this process may have played already, so the check runs
  // in a fresh copy of the test program.
  if (!std::getenv("KELVARIN_MEDIA_FIRST_PLAY_CHILD")) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string cmd = "KELVARIN_MEDIA_FIRST_PLAY_CHILD=1 '" + self.string() +
                            "' --gtest_filter=DecoderModule.FFmpegIsMappedOnlyOnceSomethingPlays";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return;
  }
  const auto clip = testing::h264_aac_mp4();  // made by the ffmpeg program, not in here
  const std::string module = decoder_module_path().string();
  ASSERT_TRUE(std::filesystem::exists(module)) << module;

  const std::string before = own_maps();
  for (const char* lib : {"libavformat", "libavcodec", "libswscale", "libavutil", kDecoderModuleFile}) {
    EXPECT_EQ(before.find(lib), std::string::npos) << lib << " is mapped before anything played";
  }

  auto player = new_player_shared();
  std::optional<std::string> result;
  std::thread t([&] { result = decode_media(clip.string(), player); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!is_ready(*player) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(4ms);
  const std::string after = own_maps();
  player->stop = true;
  t.join();
  ASSERT_TRUE(is_ready(*player));
  EXPECT_EQ(result, std::nullopt);
  EXPECT_NE(after.find(module), std::string::npos) << "the module from its place in the build tree";
  EXPECT_NE(after.find("libavformat"), std::string::npos);
}

TEST(DecoderModule, AModuleThatWillNotLoadIsThePlayersStatus) {
  kelvarin::testing::TempDir dir("kelvarin-media-module");
  const auto not_a_library = dir.path() / "text.so";
  std::ofstream(not_a_library) << std::string(4096, 'x');
  struct Case {
    std::filesystem::path module;
    std::string says;
  } cases[] = {
      {dir.path() / kDecoderModuleFile, "No such file"},
      {not_a_library, "invalid ELF header"},
      // Never looked up along the library search path or the working folder.
      {kDecoderModuleFile, "not an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module.string());
    auto player = new_player_shared();
    const auto text = decode_with(load_decoder_module(c.module), testing::h264_silent_mp4().string(), player);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->starts_with("The video decoder could not be loaded: ")) << *text;
    EXPECT_NE(text->find(c.says), std::string::npos) << *text;
    EXPECT_FALSE(is_ready(*player));
  }
}

TEST(DecoderModule, AModuleOfAnotherBuildRefusesTheTable) {
  auto entry = load_decoder_module(decoder_module_path());
  ASSERT_TRUE(entry.has_value()) << entry.error();
  DecoderHost stale{};
  stale.version = kDecoderLineVersion + 1;
  auto player = new_player_shared();
  const auto text = (*entry)(stale, testing::h264_silent_mp4().string(), false, player);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("The video decoder belongs to another build")) << *text;
  EXPECT_FALSE(is_ready(*player));
}

}  // namespace
}  // namespace kelvarin::media
