#pragma once

// The engine as a whole: the helper-process check, the start of the engine
// in the browser process, its shutdown when the handle is dropped, and the
// per-frame work (one pump, the loads, hand-offs and DevTools views that
// callbacks could only start, the read-back of a view's pixels, the
// visible and focused browser). UI thread unless said otherwise.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/engine/records.h"

namespace kelvarin::engine {

// The user agent of the engine and of downloads handed off from pages.
inline constexpr std::string_view kEngineUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/154.0.0.0 "
    "Safari/537.36 KelvarinBrowser/1.0.0";

// The file in the engine folder that carries a cache clear to the next start.
inline constexpr std::string_view kCacheClearMarker = "clear-cache.pending";

struct SubprocessResult {
  bool is_helper = false;
  int exit_code = 0;
};
// The program's first call: a helper process (switch "type") exits with
// the code; CEF's negative answer for the browser process gives 0.
SubprocessResult run_engine_subprocess(const std::vector<std::string>& arguments);

// Any thread. The UI language decides the engine's locale and
// accept-language list; read once, by start_engine.
void set_engine_language(std::string code);
std::string engine_language();
// The code itself for hi, bn, gu, kn, ml, mr, ta, te and ur; else empty.
std::string engine_locale(std::string_view code);
// The language's list followed by ",en-IN,en-US,en".
std::string accept_language_list(std::string_view code);

// Shuts the engine down when its handle goes: every browser closed, at
// most about 3 s of pumping while pages close, then cef_shutdown.
struct EngineShutdown {
  void operator()(Engine* engine) const;
};
using EngineHandle = std::unique_ptr<Engine, EngineShutdown>;

struct EngineStart {
  RepaintRequest repaint;
  PrivacyPolicy privacy;
  std::optional<std::filesystem::path> profile_folder;  // none for a private window
  std::shared_ptr<StabilityLog> log;
  std::vector<std::filesystem::path> extension_folders;
};
// What the running engine made of extension folder i of its start.
struct ExtensionOutcome {
  std::optional<bool> loaded;  // none while not known
  std::string text;            // the id it runs under, or the engine's words why not
};
std::vector<ExtensionOutcome> extension_outcomes(std::size_t count);
// Goes up each time an outcome becomes known.
unsigned extension_outcomes_version();

// Blocks for at most about 15 s. Errors: "Could not create the browser
// cache", "Chromium could not initialize", "Chromium did not finish starting".
std::expected<EngineHandle, std::string> start_engine(EngineStart start);

// start_engine in parts, so that Chromium starts while the window goes on
// with its own set-up and draws its first frames: launch_engine hands
// Chromium its settings and returns without waiting; poll_engine_start,
// called once a frame, never blocks; finish_engine_start waits (at most
// about 15 s). A launch dropped before it was finished shuts Chromium down.
struct LaunchedEngine {
  std::shared_ptr<EngineShared> shared;
  uint16_t devtools_port = 0;
  std::optional<std::filesystem::path> cache_folder;
  SteadyTime launched_at{};
};
struct LaunchShutdown {
  void operator()(LaunchedEngine* launched) const;
};
using LaunchHandle = std::unique_ptr<LaunchedEngine, LaunchShutdown>;
std::expected<LaunchHandle, std::string> launch_engine(EngineStart start);
// One pump, then: nothing while Chromium is still starting; the engine
// once it is ready; "Chromium did not finish starting" 15 s after the
// launch (Chromium shut down again). The handle is empty afterwards.
std::optional<std::expected<EngineHandle, std::string>> poll_engine_start(LaunchHandle& launch);
std::expected<EngineHandle, std::string> finish_engine_start(std::expected<LaunchHandle, std::string> launched);

// The closing half of shutdown, for an engine built by hand (tests).
void shutdown_engine(Engine& engine);

// ---- per frame ----

// Once per frame before the events are drained: one pump, then deferred
// loads, due download hand-offs, DevTools views found or created, and
// auxiliary views CEF has closed.
void engine_tick(Engine& engine);

// A rectangle of a frame's pixels.
struct FrameRect {
  uint64_t x = 0, y = 0, width = 0, height = 0;
};
struct ReadBackFrame {
  std::vector<uint8_t> pixels;  // RGBA, rows packed
  uint64_t width = 0;
  uint64_t height = 0;
  // Where it differs from the key's frame read back before: all of it when
  // that one had another size or the paints did not say what they changed.
  FrameRect changed;
};
// The key's newest frame for an area of `width` x `height` physical pixels
// (capped at 3840 x 2160) at `pixels_per_point` (at least 0.5), with the
// pop-up widget drawn over it; nothing when no new frame was painted.
// Resizes the view first when the area or scale changed. A copy of its own.
std::optional<ReadBackFrame> read_back_frame(Engine& engine, uint64_t key, uint32_t width, uint32_t height,
                                             float pixels_per_point);
// The same frame lent into `out` without a copy: the view's pixels change
// places with `out.pixels` (the caller's old buffer, which may be empty).
// Show it and hand it back with give_back_frame in the same frame, before
// the next engine_tick: until then the view holds no last frame to show
// again (a read-back meanwhile gives nothing).
bool read_back_frame_into(Engine& engine, uint64_t key, uint32_t width, uint32_t height, float pixels_per_point,
                          ReadBackFrame& out);
// Ends the loan: what the pop-up widget covered is put back, and the
// pixels go back to the view unless it painted since (then `lent` keeps
// the old bytes as its buffer). Nothing for a key that has gone.
void give_back_frame(Engine& engine, uint64_t key, ReadBackFrame& lent);

// Every frame with the tab list's active tab; nothing when unchanged.
// Only the tabs shown last keep their last picture for when they are shown
// again; an older one's page comes back with its next paint.
inline constexpr size_t kKeptBackgroundPictures = 3;
void set_active_tab(Engine& engine, uint64_t tab);

// ---- page browsers and the extension popup ----

// Success shows as a BrowserEntry under the tab id, failure as PageCrashed.
void create_page_browser(Engine& engine, uint64_t tab, const base::Url& address, bool generated);
// Closes any popup first. An address that does not parse opens nothing.
void open_extension_popup(Engine& engine, std::string_view address, int32_t width, int32_t height);
bool has_extension_popup(const Engine& engine);
void close_extension_popup(Engine& engine);

}  // namespace kelvarin::engine
