// The decoder module's place, its loading, and the table of player
// operations the module calls back into.

#include "decoder_loader.h"

#include <dlfcn.h>

#include "kelvarin/media/decoder.h"

namespace kelvarin::media {

namespace {

// Finds the decoder module on disk, loads it and calls its one entry. decoder_module_path picks
// the file, load_decoder_module turns it into a function pointer or an error text, and decode_with
// either reports that text or calls the entry with host_table, through which the module reaches
// the player. is_inside compares whole path components, so a sibling folder that merely shares a
// name prefix does not count as inside.
bool is_inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  const auto rel = file.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

const DecoderHost& host_table() {
  // Static, so the reference handed to the module stays valid after the call. set_status needs a
  // lambda because it is a member function and the table holds plain function pointers.
  static const DecoderHost host{
      .version = kDecoderLineVersion,
      .set_status = [](PlayerShared& p, PlayerStatus s) { p.set_status(std::move(s)); },
      .video_size = &video_size,
      .playback_clock = &playback_clock,
      .flush_player_queues = &flush_player_queues,
      .picture_buffer = &picture_buffer,
      .open_audio_output = &open_audio_output,
      .picture_queue_bound = &picture_queue_bound,
      .to_micros = &to_micros,
      .from_micros = &from_micros,
  };
  return host;
}

}  // namespace

std::filesystem::path decoder_module_path() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto beside = exe.parent_path() / kDecoderModuleFile;
  // If the link could not be read, exe is empty and beside is a bare file name, which
  // load_decoder_module refuses as not absolute.
  if (!ec && !std::filesystem::exists(beside, ec) &&
      is_inside(exe, std::filesystem::weakly_canonical(KELVARIN_MEDIA_BUILD_DIR, ec))) {
    return std::filesystem::path(KELVARIN_MEDIA_MODULE_DIR) / kDecoderModuleFile;
  }
  return beside;
}

std::expected<DecodeEntry, std::string> load_decoder_module(const std::filesystem::path& file) {
  // A name without a slash would make dlopen search the library path.
  if (!file.is_absolute()) return std::unexpected(file.string() + ": not an absolute path");
  // Local: FFmpeg's symbols stay the module's own and cannot stand in for
  // anything the program or a later library looks up.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(std::string(dlerror()));
  void* entry = dlsym(handle, kDecodeEntryName);
  if (!entry) {
    // The text is copied before dlclose, which may replace or clear dlerror's message.
    std::string text = dlerror();
    dlclose(handle);
    return std::unexpected(text);
  }
  return reinterpret_cast<DecodeEntry>(entry);
}

std::optional<std::string> decode_with(const std::expected<DecodeEntry, std::string>& module, const std::string& source,
                                       std::shared_ptr<PlayerShared> player) {
  if (!module) return "The video decoder could not be loaded: " + module.error();
  const bool is_url = source.starts_with("http://") || source.starts_with("https://");
  const std::string location = source.size() >= 8 && source.starts_with("file:///") ? file_url_to_path(source) : source;
  return (*module)(host_table(), location, is_url, std::move(player));
}

}  // namespace kelvarin::media
