#pragma once
// Small test videos made by the ffmpeg command at test time, once per
// process, plus a player that a test can drive to the end.

#include <filesystem>
#include <string>

namespace kelvarin::media::testing {

// Made with ffmpeg into a folder that lives as long as the process. `args`
// are the ffmpeg arguments between the inputs and the output file.
std::filesystem::path make_clip(const std::string& name, const std::string& args);

// The common clips: 1 s, 160x120, a moving test picture and a 440 Hz tone.
std::filesystem::path h264_aac_mp4();
std::filesystem::path vp9_opus_webm();
std::filesystem::path h264_silent_mp4();
// The mp4 cut to its first 3 KiB.
std::filesystem::path broken_mp4();

// Point SDL's sound at the disk driver, writing into `file`.
void use_disk_audio(const std::filesystem::path& file);

}  // namespace kelvarin::media::testing
