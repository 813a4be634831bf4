#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core {

// Appends `address` (CR and LF removed) as one line to "open-url.queue" of
// the profile's folder, for the instance that has the profile open. An
// address that is not valid UTF-8 is not queued. Silent.
void queue_address_for_running_instance(std::string_view profile_name, std::string_view address);
void queue_address_in_folder(const std::filesystem::path& profile_folder, std::string_view address);

// Takes the queue over (renamed first, so lines appended meanwhile start a
// new queue; when it cannot be moved, it is emptied in place under the
// writers' lock) and returns its first 8 web or home addresses, skipping
// lines that are not valid UTF-8. A queue taken
// over earlier but not read yet (its writer was still busy, or the browser
// ended before reading it) comes back first, at the next call.
std::vector<std::string> take_queued_addresses(const std::filesystem::path& profile_folder);

// Asks the next start to clear the engine's data; silent.
void mark_fire_pending(const std::filesystem::path& profile_folder);
// Carries out a pending clear ("cache", "engine", "downloads.json"), then
// removes the marker; silent.
void apply_pending_fire(const std::filesystem::path& profile_folder);

}  // namespace kelvarin::core
