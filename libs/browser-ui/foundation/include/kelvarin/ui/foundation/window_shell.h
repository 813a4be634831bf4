#pragma once
// The native window every screen draws into: an SDL2 window with an OpenGL 3
// renderer, the frame's input events, named textures on the GPU, repaint
// requests from any thread, and rendering a frame to a PNG file.
//
// A frame:   shell->begin_frame(max_wait)  -> waits, collects events, NewFrame
//            ... screens read shell->events() and draw with the toolkit ...
//            ... shell->show_child_window() for each window of its own ...
//            shell->end_frame()            -> renders and presents
// Besides the main window the shell keeps native child windows (a page's
// pop-ups), each with its own GL context and toolkit context, drawn inside
// the main window's frame. Everything but the repaint requests runs on the
// UI thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <filesystem>
#include <span>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/foundation/input_events.h"
#include "kelvarin/ui/foundation/textures.h"

namespace kelvarin::ui {

struct WindowOptions {
  bool private_window = false;  // title "Kelvarin Private"
  int width = 1440;
  int height = 920;
  int min_width = 860;
  int min_height = 620;
  bool vsync = true;
  bool borderless = false;  // no native title bar or frame
  // 64 x 64 RGBA rows, top first; empty keeps the system's icon.
  std::vector<std::uint8_t> icon_rgba{};
  // Export the controls to assistive tools (AT-SPI) when a session bus is
  // there to find the accessibility bus through.
  bool accessibility = true;
  // Frames drawn before input reaches the toolkit. Screens whose windows
  // are made in the first frame set 2 (the toolkit shows a new window from
  // its second frame and lets it take the pointer from its third), so that
  // a click made while the program starts lands where it was aimed.
  int input_after_frames = 0;
};

// The window's image as rendered, in physical pixels.
struct WindowCapture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, alpha 255
};

// How the window's frames went to the screen: drawn whole and swapped, only
// the rectangle a texture changed in drawn and copied, or not at all (the
// screen showed that frame already).
struct PresentCounts {
  std::uint64_t whole = 0;
  std::uint64_t part = 0;
  std::uint64_t nothing = 0;
};

// The toolkit's font atlas as the window's renderer holds it.
struct FontTextureInfo {
  ImTextureID texture = nullptr;
  std::uint32_t width = 0, height = 0;
  std::uint32_t bytes_per_texel = 0;
};

// Where a point of a borderless window resizes it: 0 nowhere, then west,
// north-west, south-west, east, north-east, south-east, north, south.
using ResizeHitTest = std::function<int(float x, float y)>;

class AccessibilityBridge;

// A native window of its own beside the main one. It is kept open while it
// is shown in every frame under the same identity; a frame of the main
// window that does not show it closes it.
struct ChildWindowSpec {
  std::uint64_t identity = 0;
  std::string_view title;   // given when the window opens; later changes through set_child_window_title
  ImVec2 inner_size{};      // points; the size it opens with
  ImVec2 min_inner_size{};  // points
};

// What the child window's drawing gets in its frame. While it draws, the
// window's own toolkit context is current: its display size, its pixels
// per point and its own input.
struct ChildWindowFrame {
  // Its close button or the system's close command since its last frame:
  // the window closes at the end of this frame and draws nothing.
  bool close_requested = false;
  std::span<const InputEvent> events;  // the window's own input of this frame
};

std::string_view window_title(bool private_window);

// The window system (the display and its monitors) started before any window
// opens, for what is sized by the monitors; WindowShell::open starts it
// when nothing did, and its end stops it.
std::expected<void, std::string> start_window_system();

class WindowShell {
 public:
  static std::expected<std::unique_ptr<WindowShell>, std::string> open(const WindowOptions& options);
  ~WindowShell();
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  ImGuiContext* context() const;
  // Waits until input arrives, a repaint is requested or `max_wait` passes,
  // then collects the frame's events and starts the toolkit's frame.
  void begin_frame(std::chrono::milliseconds max_wait);
  const std::vector<InputEvent>& events() const;
  // Renders the frame and presents it: only what differs from the frame on
  // the screen, which looks the same as presenting it all.
  void end_frame();
  // Renders the frame, writes it as an RGBA PNG and presents it.
  std::expected<void, std::string> end_frame_to_png(const std::filesystem::path& path);

  bool close_requested() const;
  PresentCounts present_counts() const;
  // Re-uploads the toolkit's font atlas after fonts were installed anew; the
  // atlas keeps no pixels of its own afterwards.
  void reload_font_texture();
  FontTextureInfo font_texture_info() const;
  TextureStore& textures();
  void set_clipboard_text(std::string_view text);
  // The window's size in points.
  ImVec2 size() const;
  bool maximized_or_fullscreen() const;
  // The frame rendered next is copied out; take it in a later frame.
  void request_capture();
  std::optional<WindowCapture> take_capture();
  // Ends the window loop as a close from the system would.
  void request_close();
  // The window actions of a frameless window's own title bar.
  void minimize();
  // Restores a maximised (or full-screen) window, else maximises it.
  void toggle_maximize();
  // The window follows the pointer while its primary button stays down;
  // moved by us, so it works with any window manager or none.
  void start_move();
  // Lets the window system start its own resize where the test says so.
  void set_resize_hit_test(ResizeHitTest test);
  // The hit test's answer; 0 without one. Called by the window system's thread.
  int resize_edge_at(float x, float y) const;
  // The export to assistive tools; nullptr when it could not start. Frames
  // drive it: controls described while drawing show in its tree.
  AccessibilityBridge* accessibility();
  // Brings the window to the front with the keyboard.
  void raise();

  // Draws one frame of the child window under `spec.identity`, opening it
  // first (in front, with the keyboard) when it is not open; shown at once.
  // False when no other native window can be opened here: the caller shows
  // the contents in the main window instead. Call between begin_frame and
  // end_frame; the main window's toolkit context is current again after it.
  bool show_child_window(const ChildWindowSpec& spec, const std::function<void(const ChildWindowFrame&)>& draw);
  void set_child_window_title(std::uint64_t identity, std::string_view title);
  std::size_t child_window_count() const;

 private:
  void create_font_texture();
  WindowShell();
  void finish_accessibility();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Any thread: ask the UI thread for a new frame now, or after a delay.
void request_repaint();
void request_repaint_after(std::chrono::milliseconds delay);
// Requests made so far in this process (also while no window is open).
std::uint64_t repaint_request_count();

// Writes RGBA rows (top row first) as a PNG.
std::expected<void, std::string> write_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                           const std::vector<std::uint8_t>& rgba);

}  // namespace kelvarin::ui
