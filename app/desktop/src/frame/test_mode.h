// The test mode: the window photographs itself after a wait, writes the
// picture in the format its file name asks for, and a JSON report of frame
// counters beside it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

namespace kelvarin::app {

struct CapturedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom
};

// PNG ("png", "apng"), JPEG ("jpg", "jpeg", "jfif"), GIF, WebP, BMP or ICO
// by the extension, compared in ASCII lower case; anything else is an error.
std::expected<void, std::string> save_screenshot(const std::string& path, const CapturedImage& image);

// Field order is the report's key order.
struct DiagnosticsReport {
  std::map<std::string, std::uint64_t> blocked_reasons;
  double elapsed_seconds = 0;
  std::uint64_t live_views = 0;
  bool load_line_visible = false;
  std::uint64_t max_ui_frame_ms = 0;
  std::uint64_t page_textures = 0;
  std::uint64_t rendered_frames = 0;
  std::uint64_t skipped_frame_copies = 0;
};

// Pretty-printed with two-space indents, no newline after the last brace.
std::string diagnostics_text(const DiagnosticsReport& report);

// A test that drives the window by hand says with SIGUSR1 that it is done:
// the picture is then taken at once rather than after the wait, so that a
// loaded machine stretches such a test instead of cutting it short. Only
// the test mode listens; the first call installs the handler. Taking the
// signal clears it.
void listen_for_capture_signal();
bool take_capture_signal();

}  // namespace kelvarin::app
