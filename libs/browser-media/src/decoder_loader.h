#pragma once
// Finding and loading the FFmpeg decoder module: only at fixed places, so
// nothing a page or a download can set (a search path, the working folder,
// the environment) decides what code the program runs.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "decoder_line.h"

namespace kelvarin::media {

// Beside the running program; a program run from inside the build tree (the
// tests and benches) takes the build tree's module folder instead when
// nothing is beside it.
std::filesystem::path decoder_module_path();

// dlopen's own text on failure. The module is never unloaded: decoders of
// several players may be running in it.
std::expected<DecodeEntry, std::string> load_decoder_module(const std::filesystem::path& file);

// decode_media once the module has been looked for: the decoder's result,
// or the player's status text when there is no decoder to run.
std::optional<std::string> decode_with(const std::expected<DecodeEntry, std::string>& module, const std::string& source,
                                       std::shared_ptr<PlayerShared> player);

}  // namespace kelvarin::media
