#pragma once
// The per-user temporary folder "kelvarin-print" where documents wait to be
// printed: 0700 and ours, files created exclusively without following links.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <chrono>

namespace kelvarin::print {

// Where the folder is (<system temporary folder>/kelvarin-print-<uid>),
// neither made nor checked: for telling whether a path is in it.
std::filesystem::path print_folder_location();
// <system temporary folder>/kelvarin-print-<uid>/, created 0700 when
// missing; refused when it is a link, not ours or open to others.
std::expected<std::filesystem::path, std::string> print_folder();
// Writes `bytes` as `name` in the folder; an earlier file of that name is
// replaced. The name must be a plain file name.
std::expected<std::filesystem::path, std::string> write_print_file(std::string_view name,
                                                                   std::span<const std::uint8_t> bytes);
// Removes our regular files older than `age` from the folder; nothing else.
std::size_t sweep_print_folder(std::chrono::seconds age);
// The file name rule for a downloaded document: the last path piece, cut to
// 60 characters, other than letters, digits, "-" and "." made "_", ".pdf" added.
std::string print_file_name(std::string_view inner_address);

}  // namespace kelvarin::print
