// The exit hook's clears that must not be lost: what the user asked to clear
// on exit is written down from the start of the run (and again whenever the
// choice changes), crossed off as each clear is confirmed at exit, and
// whatever is left, a killed run's included, is done at the next start,
// before the engine opens its files again. UI thread.
#pragma once

#include "state/browser_app.h"

#include <chrono>
#include <filesystem>
#include <string_view>

#include "kelvarin/core/profile.h"

namespace kelvarin::app {

struct BrowserApp;

// In the profile folder: one line per clear still owed ("history", "cache",
// "cookies").
inline constexpr std::string_view kExitClearMarker = "clear-on-exit.pending";
// How long the hook waits for the engine to confirm the cookie deletion.
inline constexpr std::chrono::milliseconds kCookieClearBudget{2000};

ExitClears read_exit_clears(const std::filesystem::path& profile_folder);
// Writes the marker through a flushed sibling; removes it when nothing is owed.
void write_exit_clears(const std::filesystem::path& profile_folder, ExitClears owed);

// The engine's files for its disk caches and its cookie store inside the
// profile's "engine" folder, removed while no engine runs on them. True when
// nothing of them is left.
bool remove_engine_cache_files(const std::filesystem::path& engine_folder);
bool remove_engine_cookie_files(const std::filesystem::path& engine_folder);

// At start, before the engine starts: the clears an earlier exit could not
// finish, each crossed off once done.
void finish_owed_exit_clears(core::Profile& profile);

// What the settings ask to clear on exit; the cache goes with the history.
ExitClears exit_clears_of(const core::Settings& settings);

// Writes the marker anew whenever the clear-on-exit settings (or the clears
// left over at start) differ from what it holds: called at start, before
// the engine starts, and after every frame.
void keep_exit_clears_marked(BrowserApp& app);

// Asks the engine to delete every cookie and pumps it until it says so, or
// the budget is spent. True when the deletion was confirmed.
bool delete_cookies_awaited(std::chrono::milliseconds budget);

}  // namespace kelvarin::app
