// The extension popup, a panel anchored under its toolbar button that
// closes like a menu, and the windows of page popups: each a native window
// of its own with its address on a read-only line above the page, or, where
// the shell cannot open another window, a movable panel inside the browser
// window with the same contents. Closing either removes its browser.
#include <algorithm>

#include <SDL_scancode.h>
#include <imgui_internal.h>

#include "frame/frame_steps.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/foundation/textures.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "common/ui_names.h"
#include "frame/view_frames.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;

// Draws two kinds of popup once per frame: the extension popup inside the main window, and page
// popups as native child windows or as panels. Both hand their area and input to the engine
// through pump_view, fetch the page's pixels into a texture through read_back_into, and draw that
// texture. A page popup is only marked closed while it is drawn; close_popup_windows later removes
// browser, texture and record together. Textures are not freed here but queued in
// app.window.textures_to_free, which run_frame empties early in the next frame.
constexpr std::uint64_t kPopupKey = engine::kExtensionPopupKey;
constexpr float kPopupMinWidth = 240.0f, kPopupMinHeight = 160.0f;  // a popup window's inner size at least

// Compares bytes, not pixels, and stops at the first that is not 255. An empty span also counts as
// white. extension_popup_step takes the result as the sign that the popup has drawn nothing yet.
bool all_white(std::span<const std::uint8_t> pixels) {
  for (std::uint8_t b : pixels)
    if (b != 255) return false;
  return true;
}

// Its address on a line of its own: a pop-up shows where it is, and the
// page cannot draw over it.
constexpr float kAddressLineHeight = 30.0f;
// Goes through ui::toolkit_font_size both for picking the font and for measuring, so the fitted
// width and the drawn text agree.
constexpr float kAddressTextSize = 12.5f;

// The address cut at the end with an ellipsis to fit `width` points.
std::string fitted_address(ImFont* font, float size, const std::string& address, float width) {
  if (font->CalcTextSizeA(size, FLT_MAX, 0, address.c_str()).x <= width) return address;
  const char* ellipsis = "\u2026";
  std::size_t n = address.size();
  while (n > 0) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut steps back to a lead byte.
    // With "aé" (61 C3 A9) n goes from 3 to 2, finds A9, and moves on to 1, which drops both bytes
    // of the é.
    --n;
    while (n > 0 && (static_cast<unsigned char>(address[n]) & 0xC0) == 0x80) --n;  // whole characters only
    const std::string cut = address.substr(0, n) + ellipsis;
    if (font->CalcTextSizeA(size, FLT_MAX, 0, cut.c_str()).x <= width) return cut;
  }
  // Reached when even the ellipsis alone is too wide; it is returned anyway and may overrun
  // `width`.
  return ellipsis;
}

// What a popup window shows inside `a`..`b`, in its own window or in the
// panel standing in for it: the address line, then the page.
void popup_contents(BrowserApp& app, FrameContext& frame, std::span<const ui::InputEvent> events, PopupWindow& w,
                    ImVec2 a, ImVec2 b) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  // In a window shorter than the address line the strip ends at b.y, which leaves the page a
  // height of zero instead of a negative one.
  const float line_bottom = std::min(b.y, a.y + kAddressLineHeight);
  list->AddRectFilled(a, ImVec2(b.x, line_bottom), ImGui::GetColorU32(ImGuiCol_MenuBarBg));
  list->AddLine(ImVec2(a.x, line_bottom - 0.5f), ImVec2(b.x, line_bottom - 0.5f),
                ImGui::GetColorU32(ImGuiCol_Separator));
  ImFont* font = ui::font_for_size(ui::toolkit_font_size(kAddressTextSize));
  const float size = ui::toolkit_font_size(kAddressTextSize);
  const float pad = 10.0f;
  const std::string& address = w.address.empty() ? w.title : w.address;
  const std::string shown = fitted_address(font, size, address, std::max(0.0f, b.x - a.x - 2 * pad));
  const float text_y = a.y + (kAddressLineHeight - size) / 2;
  list->AddText(font, size, ImVec2(a.x + pad, text_y), ImGui::GetColorU32(ImGuiCol_Text), shown.c_str());

  const ImVec2 p0(a.x, line_bottom);
  // The page is handed only the rectangle below the address line. The layer takes the ID of the
  // current ImGui window, so this must run between Begin and End. Without a shell there is no
  // input to pass on, yet the texture is still read and drawn.
  if (frame.shell)
    pump_view(app, frame, events, w.key, PageRect{p0.x, p0.y, b.x, b.y},
              engine::LayerId{1, ImGui::GetCurrentWindow()->ID}, w.focused);
  read_back_into(app, w.key, b.x - p0.x, b.y - p0.y, "window-" + std::to_string(w.key), w.texture);
  if (w.texture) list->AddImage(*w.texture, p0, b);
}

// One popup window's frame in its native window, its toolkit context current.
void show_viewport_root(BrowserApp& app, FrameContext& frame, PopupWindow& w, const ui::ChildWindowFrame& f) {
  // A close request only marks the window; popup_windows_step removes it once its loop is over.
  if (f.close_requested) {
    w.closed = true;
    return;
  }
  if (w.title != w.shown_title) {
    w.shown_title = w.title;
    frame.shell->set_child_window_title(w.key, w.title);
  }
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  if (ImGui::Begin("##popup-window", nullptr, flags)) {
    const ImVec2 a = ImGui::GetCursorScreenPos(), avail = ImGui::GetContentRegionAvail();
    popup_contents(app, frame, f.events, w, a, ImVec2(a.x + avail.x, a.y + avail.y));
  }
  // End is due even when Begin returned false, and the 3 matches the three style pushes above.
  ImGui::End();
  ImGui::PopStyleVar(3);
}

// The same contents in a movable panel of the main window, for a shell
// that cannot open another window (or none at all).
void show_popup_panel(BrowserApp& app, FrameContext& frame, PopupWindow& w) {
  w.shown_title = w.title;
  // The record holds the page's size, so the address line comes on top: a page of 400 by 300 asks
  // for 400 by 330.
  const ImVec2 inner(static_cast<float>(w.width), static_cast<float>(w.height) + kAddressLineHeight);
  const ImVec2 screen = ImGui::GetMainViewport()->Size;
  // Below the toolbar at first, so the window's own controls stay in reach.
  ImGui::SetNextWindowPos(ImVec2(std::max(8.0f, (screen.x - inner.x) / 2), std::max(120.0f, (screen.y - inner.y) / 2)),
                          ImGuiCond_FirstUseEver);
  // FirstUseEver applies the size and position only the first time, so a panel the user has moved
  // or resized stays as it is.
  ImGui::SetNextWindowSize(inner, ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(kPopupMinWidth, kPopupMinHeight), ImVec2(FLT_MAX, FLT_MAX));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  bool open = true;
  // ImGui takes the part from ### on as the window's identity, so a page that changes its title
  // keeps the same panel and its place.
  const std::string label = w.title + "###popup-window-" + std::to_string(w.key);
  if (ImGui::Begin(label.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    const ImVec2 a = ImGui::GetCursorScreenPos(), avail = ImGui::GetContentRegionAvail();
    const std::span<const ui::InputEvent> events =
        frame.shell ? std::span<const ui::InputEvent>(frame.shell->events()) : std::span<const ui::InputEvent>();
    popup_contents(app, frame, events, w, a, ImVec2(a.x + avail.x, a.y + avail.y));
  }
  ImGui::End();
  ImGui::PopStyleVar();
  if (!open) w.closed = true;
}

}  // namespace

// Centres the popup under its button, 8 points below it, and keeps 8 points to the window's sides.
// For a popup 300 wide, a button from 900 to 940 and a window of 1000, the centred x of 770 is
// pulled back to 692. When the popup is wider than the window, the inner max keeps the left margin
// and lets the right side run over.
ImVec2 extension_popup_position(const float size[2], ButtonRect anchor, float window_right) {
  const float W = size[0];
  const float x =
      std::min(std::max((anchor.left + anchor.right) / 2 - W / 2, 8.0f), std::max(window_right - W - 8, 8.0f));
  return ImVec2(x, anchor.bottom + 8);
}

// The popup is open while app.extensions.popup holds an extension's id. Closing clears the id at
// the end of this step, and the next call, finding it empty, gives up the texture.
void extension_popup_step(BrowserApp& app, FrameContext& frame) {
  if (!app.extensions.popup) {
    if (app.extensions.popup_texture) app.window.textures_to_free.push_back(*app.extensions.popup_texture);
    app.extensions.popup_texture.reset();
    return;
  }
  if (!app.engine) return;
  const float W = app.extensions.popup_size[0], H = app.extensions.popup_size[1];
  const ImVec2 corner = extension_popup_position(app.extensions.popup_size, app.extensions.popup_anchor,
                                                 ImGui::GetMainViewport()->Size.x);
  ImGui::SetNextWindowPos(corner);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(2, 2));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 16.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(222, 214, 242, 255));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(255, 255, 255, 255));
  ImVec2 panel_min, panel_max;
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
  if (ImGui::Begin("##extension-popup", nullptr, flags)) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 q0 = ImGui::GetCursorScreenPos(), q1(q0.x + W, q0.y + H);
    // The draw list calls below reserve no space, so this is what makes the auto-sizing window W
    // by H plus its padding.
    ImGui::Dummy(ImVec2(W, H));
    // Named as its toolbar button is, by the extension's name.
    std::string_view name = "Extension";
    for (const ui::InstalledExtension& e : app.ui.pages.installed_extensions)
      if (e.id == *app.extensions.popup && !e.name.empty()) name = e.name;
    ui::begin_access_panel(name, q0, q1);
    ui::end_access_panel();
    pump_view(app, frame, kPopupKey, PageRect{q0.x, q0.y, q1.x, q1.y},
              engine::LayerId{1, ImGui::GetCurrentWindow()->ID}, app.extensions.popup_focused);
    // The picture read back is 800 by 600 whatever the popup's size, and the UV below picks its
    // top left part: a popup of 400 by 300 ends at (0.5, 0.5). The callback looks at the same
    // pixels to keep popup_blank current.
    read_back_into(app, kPopupKey, 800, 600, "extension-popup", app.extensions.popup_texture,
                   [&](std::span<const std::uint8_t> pixels) { app.extensions.popup_blank = all_white(pixels); });
    list->AddRectFilled(q0, q1, IM_COL32(255, 255, 255, 255), 14.0f);
    if (app.extensions.popup_texture)
      list->AddImage(*app.extensions.popup_texture, q0, q1, ImVec2(0, 0), ImVec2(W / 800, H / 600));
    if (app.extensions.popup_blank) {
      const ImVec2 c((q0.x + q1.x) / 2, (q0.y + q1.y) / 2);
      const ImU32 text = IM_COL32(93, 90, 122, 255);
      auto centred = [&](const char* s, float size, float dy) {
        ImFont* font = ImGui::GetFont();
        const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0, s);
        list->AddText(font, size, ImVec2(c.x - ts.x / 2, c.y + dy - ts.y / 2), text, s);
      };
      centred("Starting extension\u2026", 14.0f, 24);
      // Comparing before subtracting makes an opening time later than this frame count as no wait.
      if (frame.now > app.extensions.popup_opened_at && frame.now - app.extensions.popup_opened_at > 4s)
        centred("Extensions with big block lists can take up to a minute.", 11.5f, 48);
      const float t = static_cast<float>(ImGui::GetTime());
      list->PathArcTo(ImVec2(c.x, c.y - 10), 12.0f, t * 6.0f, t * 6.0f + 4.5f, 24);
      list->PathStroke(text, 0, 3.0f);
      // The arc's angle comes from the clock, so without these repaints it would stand still in an
      // idle window.
      ui::request_repaint_after(100ms);
    }
    // Taken before End, while this is still the current window. The click test below needs the
    // outer box, padding included.
    panel_min = ImGui::GetWindowPos();
    panel_max = ImVec2(panel_min.x + ImGui::GetWindowSize().x, panel_min.y + ImGui::GetWindowSize().y);
  }
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  const ImGuiIO& io = ImGui::GetIO();
  bool close = ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false);  // keys are SDL scan codes
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right) ||
      ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) {
    const ButtonRect a = app.extensions.popup_anchor;
    const ImVec2 p = io.MousePos;
    // Without a valid mouse position a click cannot be placed inside the panel, so it closes the
    // popup.
    const bool known = ImGui::IsMousePosValid(&p);
    const bool in_panel = known && p.x >= panel_min.x && p.x <= panel_max.x && p.y >= panel_min.y && p.y <= panel_max.y;
    const bool on_button = known && p.x >= a.left && p.x <= a.right && p.y >= a.top && p.y <= a.bottom;
    close = close || !known || (!in_panel && !on_button);
  }
  if (close) {
    engine::close_extension_popup(*app.engine);
    app.extensions.popup.reset();
    app.extensions.popup_focused = false;
  }
}

// Windows are named by key because each erase can move the records behind it. The engine forgets
// the browser even when no record matches; a key without a record is then skipped.
void close_popup_windows(BrowserApp& app, const std::vector<std::uint64_t>& keys) {
  for (std::uint64_t key : keys) {
    if (app.engine) engine::forget_tab(*app.engine, key);
    auto it = std::ranges::find_if(app.page.popup_windows, [&](const PopupWindow& w) { return w.key == key; });
    if (it == app.page.popup_windows.end()) continue;
    // The panel may have put this texture into a draw list earlier in the same frame, so it must
    // outlive that frame.
    if (it->texture) app.window.textures_to_free.push_back(*it->texture);
    app.page.popup_windows.erase(it);
  }
}

// Draws each popup and collects the keys to close. Removal waits for the end of the loop, since
// erasing inside it would invalidate the iteration and the `w` that the draw callback refers to.
void popup_windows_step(BrowserApp& app, FrameContext& frame) {
  if (!app.engine || app.page.popup_windows.empty()) return;
  std::vector<std::uint64_t> closing;
  for (PopupWindow& w : app.page.popup_windows) {
    // The engine no longer has this browser, so there is nothing to draw and only the record and
    // texture are left to remove.
    if (!app.engine->browsers.contains(w.key)) {
      closing.push_back(w.key);
      continue;
    }
    const bool native =
        frame.shell &&
        frame.shell->show_child_window(
            ui::ChildWindowSpec{w.key, w.title,
                                ImVec2(static_cast<float>(w.width), static_cast<float>(w.height) + kAddressLineHeight),
                                ImVec2(kPopupMinWidth, kPopupMinHeight)},
            [&](const ui::ChildWindowFrame& f) { show_viewport_root(app, frame, w, f); });
    if (!native) show_popup_panel(app, frame, w);
    if (w.closed) closing.push_back(w.key);
  }
  close_popup_windows(app, closing);
  ui::request_repaint_after(16ms);
}

}  // namespace kelvarin::app
