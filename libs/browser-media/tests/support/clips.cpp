/*
 * Makes small test clips with the ffmpeg program and points SDL's sound at a file. The clip
 * functions call make_clip, which runs ffmpeg once per name and then returns the stored path; the
 * broken clip is cut from the finished MP4. Everything lands in one temporary folder shared by the
 * whole process.
 */
#include "support/clips.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include <kelvarin/testing/temp_dir.h>

namespace kelvarin::media::testing {

namespace {

const std::filesystem::path& clip_dir() {
  static kelvarin::testing::TempDir dir("kelvarin-media-clips");
  return dir.path();
}

// No real sound device in tests: silence goes to a throwaway file unless a
// test asks for its own.
[[maybe_unused]] const bool disk_audio = [] {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  // The last argument 0 keeps a file name already set outside, while the driver above is always
  // replaced.
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 0);
  return true;
}();

}  // namespace

std::filesystem::path make_clip(const std::string& name, const std::string& args) {
  static std::mutex mutex;
  static std::map<std::string, std::filesystem::path> made;
  std::lock_guard lock(mutex);
  // The name alone is the key: a second call with other arguments gets the first clip back.
  if (auto it = made.find(name); it != made.end()) return it->second;
  auto out = clip_dir() / name;
  std::string cmd = "ffmpeg -nostdin -loglevel error -y " + args + " '" + out.string() + "'";
  // A failed run throws before the name is stored, so the next call tries again.
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + cmd);
  made[name] = out;
  return out;
}

namespace {
const std::string kPicture = "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 ";
const std::string kTone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 ";
}  // namespace

std::filesystem::path h264_aac_mp4() {
  return make_clip("clip.mp4", kPicture + kTone + "-c:v libx264 -pix_fmt yuv420p -g 10 -c:a aac -shortest");
}
std::filesystem::path vp9_opus_webm() {
  return make_clip("clip.webm", kPicture + kTone + "-c:v libvpx-vp9 -deadline realtime -g 10 -c:a libopus -shortest");
}
std::filesystem::path h264_silent_mp4() {
  return make_clip("silent.mp4", kPicture + "-c:v libx264 -pix_fmt yuv420p -g 10");
}
std::filesystem::path broken_mp4() {
  auto out = clip_dir() / "broken.mp4";
  if (!std::filesystem::exists(out)) {
    std::ifstream in(h264_aac_mp4(), std::ios::binary);
    // Keeps just the first 3072 bytes of a good file; gcount() below covers a shorter read.
    std::string head(3072, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(out, std::ios::binary).write(head.data(), in.gcount());
  }
  return out;
}

void use_disk_audio(const std::filesystem::path& file) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  // Replaces any earlier file name, and affects only devices opened afterwards.
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
}

}  // namespace kelvarin::media::testing
