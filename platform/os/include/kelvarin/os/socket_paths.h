#pragma once
// Room for sockets below a folder: a Unix socket's address holds a path of
// at most 107 bytes, and a program that makes its sockets a few folders
// below a long runtime or temporary folder cannot start at all (Chromium's
// singleton socket is one). Such folders go where their sockets fit.

#include <cstddef>
#include <filesystem>
#include <span>

namespace kelvarin::os {

// The longest path a socket address holds (sun_path less its NUL).
inline constexpr std::size_t kSocketPathMax = 107;
// What Chromium makes below its TMPDIR: "/.org.chromium.Chromium.XXXXXX"
// and "/SingletonSocket" in it.
inline constexpr std::size_t kChromiumSocketRoom = 46;

// True when a path `room` bytes longer than `folder` fits a socket address.
bool socket_fits_below(const std::filesystem::path& folder, std::size_t room);

// The first of `candidates` below which `room` bytes more still fit a socket
// address, else /tmp. The candidates are taken as given (the caller checks
// that each is a folder it may use).
std::filesystem::path socket_safe_folder(std::span<const std::filesystem::path> candidates, std::size_t room);

// The temporary folder (TMPDIR) when `room` bytes below it fit a socket
// address, else /tmp.
std::filesystem::path socket_safe_temp_folder(std::size_t room);

}  // namespace kelvarin::os
