// Video decoding to RGBA through the player's decoder beside
// `ffmpeg -pix_fmt rgba -f null -` on the same clips and the same (automatic)
// thread count: frames per second and CPU seconds, best of N rounds.
// Clips are generated once into the build folder: 1080p H.264 and 2160p VP9.

#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "kelvarin/media/decoder.h"

namespace fs = std::filesystem;
using namespace kelvarin::media;

namespace {

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Run {
  double fps = 0;
  double cpu = 0;
  std::uint64_t frames = 0;
};

fs::path make_clip(const fs::path& dir, const std::string& name, const std::string& args) {
  fs::path out = dir / name;
  if (fs::exists(out)) return out;
  std::string cmd = "ffmpeg -nostdin -loglevel error -y " + args + " '" + out.string() + "'";
  std::printf("making %s\n", name.c_str());
  std::fflush(stdout);
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", cmd.c_str());
    std::exit(1);
  }
  return out;
}

// Every picture is taken as soon as it is queued, so the clock never paces
// the decoder; the run ends when the decoder reports the end.
Run ours(const fs::path& clip) {
  auto player = new_player_shared();
  const double c0 = cpu_seconds(RUSAGE_SELF);
  const double t0 = now_seconds();
  std::thread decoder([&] {
    if (auto err = decode_media(clip.string(), player)) std::fprintf(stderr, "decode: %s\n", err->c_str());
    player->finished = true;
  });
  std::uint64_t frames = 0;
  VideoFrame shown;
  while (!player->finished.load()) {
    bool got = false;
    {
      std::lock_guard lock(player->frames_mutex);
      if (!player->frames.empty()) {
        shown = std::move(player->frames.front());
        player->frames.pop_front();
        got = true;
      }
    }
    if (got) {
      // As the window does once the picture is in its texture.
      recycle_frame(*player, std::move(shown));
      ++frames;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const double t1 = now_seconds();
  player->stop = true;
  decoder.join();
  return Run{static_cast<double>(frames) / (t1 - t0), cpu_seconds(RUSAGE_SELF) - c0, frames};
}

Run peer(const fs::path& clip, std::uint64_t frames) {
  const double c0 = cpu_seconds(RUSAGE_CHILDREN);
  const double t0 = now_seconds();
  std::string cmd = "ffmpeg -nostdin -loglevel error -i '" + clip.string() + "' -an -pix_fmt rgba -f null -";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "ffmpeg failed\n");
  const double t1 = now_seconds();
  return Run{static_cast<double>(frames) / (t1 - t0), cpu_seconds(RUSAGE_CHILDREN) - c0, frames};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  fs::path dir = fs::temp_directory_path() / "kelvarin-decode-bench";
  fs::create_directories(dir);
  struct Clip {
    const char* name;
    fs::path file;
  } clips[] = {
      {"1080p H.264", make_clip(dir, "h264-1080p.mp4",
                                "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=5 -c:v libx264 -preset fast "
                                "-pix_fmt yuv420p")},
      {"2160p VP9", make_clip(dir, "vp9-2160p.webm",
                              "-f lavfi -i testsrc2=size=3840x2160:rate=30:duration=3 -c:v libvpx-vp9 -deadline "
                              "realtime -cpu-used 8 -row-mt 1 -b:v 8M -pix_fmt yuv420p")},
  };
  std::printf("%-12s %10s %10s %10s %10s %9s %9s\n", "clip", "ours fps", "ffmpeg fps", "ours cpu", "ffmpeg cpu",
              "fps ratio", "cpu ratio");
  for (const auto& c : clips) {
    Run best_ours, best_peer;
    for (int i = 0; i < rounds; ++i) {
      Run a = ours(c.file);
      if (a.fps > best_ours.fps) best_ours = a;
      Run b = peer(c.file, a.frames);
      if (b.fps > best_peer.fps) best_peer = b;
    }
    std::printf("%-12s %10.1f %10.1f %10.2f %10.2f %9.3f %9.3f\n", c.name, best_ours.fps, best_peer.fps, best_ours.cpu,
                best_peer.cpu, best_ours.fps / best_peer.fps, best_ours.cpu / best_peer.cpu);
  }
  return 0;
}
