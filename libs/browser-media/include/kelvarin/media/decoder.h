#pragma once
// Turns one video source (a file path, a "file:///" address or an http(s)
// address) into pictures and sound for a player, until the player stops.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvarin/media/player.h"

namespace kelvarin::media {

// Runs on the video thread; returns nothing at a normal end (stop), else
// the text to show as the player's status.
std::optional<std::string> decode_media(const std::string& source, std::shared_ptr<PlayerShared> player);

// "file:///home/a%20b/v.mp4" -> "/home/a b/v.mp4"; a "%" not followed by two
// hexadecimal digits stays as it is.
std::string file_url_to_path(std::string_view url);

// The picture-queue bound for a visible size: 200 MB of pixels, 3 to 24.
std::size_t picture_queue_bound(std::uint64_t width, std::uint64_t height);

}  // namespace kelvarin::media
