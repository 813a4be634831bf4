// The page area: the active tab's input goes to its windowless browser and
// its newest frame is painted where the window body left room. A DevTools
// view of the tab shares the area (left, right or bottom) or floats in a
// panel of its own, with a way to close it.
#include <cmath>

#include <imgui_internal.h>

#include "frame/frame_steps.h"
#include "kelvarin/engine/tab_operations.h"
#include "kelvarin/ui/window/browser_window.h"
#include "kelvarin/ui/foundation/textures.h"
#include "common/ui_names.h"
#include "frame/view_frames.h"

namespace kelvarin::app {
namespace {

constexpr ImU32 kDevToolsBackground = IM_COL32(32, 33, 36, 255);
constexpr ImU32 kAccent = IM_COL32(98, 40, 214, 255);
constexpr const char* kCloseDevTools = "\u00d7  Close DevTools";
constexpr const char* kFloatingTitle = "Kelvarin DevTools";

engine::LayerId layer_of(const PageLayer& layer) { return engine::LayerId{layer.order, layer.id}; }

// The image is stretched to the rectangle whatever size the texture has, and the clip is
// intersected with the list's current one, so nothing is drawn outside either.
void paint(ImDrawList* list, ImTextureID texture, PageRect r) {
  list->PushClipRect(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), true);
  list->AddImage(texture, ImVec2(r.left, r.top), ImVec2(r.right, r.bottom));
  list->PopClipRect();
}

// The button is a small undecorated window of its own with its top-left at `corner`, placed again
// on each call. Returns true only in the frame of the click.
bool close_button_at(ImVec2 corner) {
  ImGui::SetNextWindowPos(corner);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                 ImGuiWindowFlags_NoFocusOnAppearing;
  bool clicked = false;
  if (ImGui::Begin("##close-devtools", nullptr, flags)) {
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 12.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, kAccent);
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
    ImGui::SetWindowFontScale(12.0f / std::max(ImGui::GetFontSize(), 1.0f));
    clicked = ImGui::Button(kCloseDevTools);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
  }
  // ImGui wants End for each Begin, also when Begin returned false and the body was skipped.
  ImGui::End();
  return clicked;
}

}  // namespace

// An empty `devtools` in the result means the page keeps the whole area; with a DevTools view
// present, page_area_step takes that as its sign to draw the floating panel. Otherwise the two
// rectangles meet at one edge. Both sizes are filled in for any docked layout, though a side dock
// uses only the width and the bottom dock only the height.
PageLayout page_layout(PageRect area, bool has_devtools, std::uint8_t dock) {
  PageLayout out{area, std::nullopt};
  if (!has_devtools || dock == 3) return out;
  const float W = area.width(), H = area.height();
  // An area 1000 wide gives DevTools 420. At 400 wide, 42% would be 168, so the 320 minimum wins
  // and the page keeps 80.
  const float w = std::min(std::max(0.42f * W, 320.0f), std::max(W - 200.0f, 320.0f));
  const float h = std::min(std::max(0.42f * H, 150.0f), std::max(H - 120.0f, 150.0f));
  out.devtools_width = w;
  out.devtools_height = h;
  if (dock == 1) {
    out.devtools = PageRect{area.left, area.top, area.left + w, area.bottom};
    out.page.left = area.left + w;
  } else if (dock == 2) {
    out.devtools = PageRect{area.right - w, area.top, area.right, area.bottom};
    out.page.right = area.right - w;
  } else {
    // Dock 0 lands here, and so does any value other than 1, 2 or 3.
    out.devtools = PageRect{area.left, area.bottom - h, area.right, area.bottom};
    out.page.bottom = area.bottom - h;
  }
  return out;
}

ImVec2 floating_devtools_size(PageRect area) {
  // An area of 1000 by 800 gives 700 by 560; the fixed caps take over above a width of about 1571
  // or a height of about 1028.
  return ImVec2(std::min(0.7f * area.width(), 1100.0f), std::min(0.7f * area.height(), 720.0f));
}

void page_area_step(BrowserApp& app, const UiFrameOutput& out, FrameContext& frame) {
  // No page shown, or a field of the window took the keyboard or was asked
  // for it (Ctrl+L, a dialog's field): no page keeps it, and the window's
  // keys are its own.
  if (!app.engine || !out.page_layer || !out.page_rect || ImGui::GetIO().WantTextInput || out.keyboard_to_window)
    app.window.page_focused = app.window.devtools_focused = false;
  // A text field holding the keyboard does not end the step: the page is still pumped and painted,
  // with its focus flag cleared beforehand.
  if (!app.engine || !out.page_layer || !out.page_rect) return;
  const std::uint64_t tab = app.profile.tabs.active;
  const PageRect area = *out.page_rect;
  const bool has_devtools = engine::find_devtools_browser(*app.engine, tab);
  const PageLayout layout = page_layout(area, has_devtools, app.window.devtools_dock);
  const engine::LayerId layer = layer_of(*out.page_layer);

  pump_view(app, frame, tab, layout.page, layer, app.window.page_focused);
  {
    // The guard lives only to the closing brace, so the logged activity covers the page's
    // read-back and not the painting after it.
    auto guard = engine::begin_activity(app.stability_log, "render-readback");
    // A tab has no map entry until a read-back has left it a texture, so an empty one is never
    // stored. Until then the lookup below finds nothing and the page is not painted.
    std::optional<ImTextureID> texture;
    if (auto it = app.window.page_textures.find(tab); it != app.window.page_textures.end()) texture = it->second;
    read_back_into(app, tab, layout.page.width(), layout.page.height(), "page-" + std::to_string(tab), texture);
    if (texture) app.window.page_textures[tab] = *texture;
  }
  ImGui::Begin(kPageAreaWindow);
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (auto it = app.window.page_textures.find(tab); it != app.window.page_textures.end())
    paint(list, it->second, layout.page);
  if (!has_devtools) {
    ImGui::End();
    // The texture is queued instead of freed here, and the reset after it keeps the next frame
    // from queueing the same one again.
    if (app.window.devtools_texture) app.window.textures_to_free.push_back(*app.window.devtools_texture);
    app.window.devtools_texture.reset();
    return;
  }
  // The tab's DevTools is a second view with its own key, pumped and read back separately from the
  // page.
  const std::uint64_t key = engine::devtools_key(tab);
  if (layout.devtools) {
    const PageRect d = *layout.devtools;
    pump_view(app, frame, key, d, layer, app.window.devtools_focused);
    read_back_into(app, key, d.width(), d.height(), "devtools", app.window.devtools_texture);
    // The fill goes down before the texture, so the docked area has a plain background while no
    // DevTools frame has arrived.
    list->AddRectFilled(ImVec2(d.left, d.top), ImVec2(d.right, d.bottom), kDevToolsBackground);
    if (app.window.devtools_texture) paint(list, *app.window.devtools_texture, d);
    const float w = layout.devtools_width, h = layout.devtools_height;
    // In each dock the button sits on the page's side of the accent line. With the area's right
    // edge at 1000 and w at 420, the right dock draws the line at 580 and starts the button at
    // 430.
    ImVec2 corner;
    if (app.window.devtools_dock == 1) {
      list->AddLine(ImVec2(area.left + w, area.top), ImVec2(area.left + w, area.bottom), kAccent, 2.0f);
      corner = ImVec2(area.left + w + 10, area.top + 8);
    } else if (app.window.devtools_dock == 2) {
      list->AddLine(ImVec2(area.right - w, area.top), ImVec2(area.right - w, area.bottom), kAccent, 2.0f);
      corner = ImVec2(area.right - w - 150, area.top + 8);
    } else {
      list->AddLine(ImVec2(area.left, area.bottom - h), ImVec2(area.right, area.bottom - h), kAccent, 2.0f);
      corner = ImVec2(area.right - 150, area.bottom - h - 26);
    }
    ImGui::End();
    if (close_button_at(corner)) app.window.close_devtools = true;
    return;
  }
  ImGui::End();
  // Floating: the page keeps the whole area, the panel floats above it.
  const ImVec2 size = floating_devtools_size(area);
  // FirstUseEver applies size and position only when the panel first appears, so later moves and
  // resizes by the user stay. The 0.5 pivot centres it: in a 1000 by 800 area at the origin, the
  // 700 by 560 panel starts at (150, 120).
  ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(ImVec2((area.left + area.right) / 2, (area.top + area.bottom) / 2), ImGuiCond_FirstUseEver,
                          ImVec2(0.5f, 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14.0f);
  // Begin reads the padding, so it is pushed first; at zero the view reaches the panel's edges.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  bool open = true;
  if (ImGui::Begin(kFloatingTitle, &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    const ImVec2 a = ImGui::GetCursorScreenPos(), avail = ImGui::GetContentRegionAvail();
    const PageRect c{a.x, a.y, a.x + avail.x, a.y + avail.y};
    bool focus = app.window.devtools_focused;
    // A docked view shares the page's layer, but this one passes the panel's own window ID because
    // the panel lies over the page.
    pump_view(app, frame, key, c, engine::LayerId{1, ImGui::GetCurrentWindow()->ID}, focus);
    app.window.devtools_focused = focus;
    read_back_into(app, key, c.width(), c.height(), "devtools", app.window.devtools_texture);
    ImDrawList* panel = ImGui::GetWindowDrawList();
    panel->AddRectFilled(ImVec2(c.left, c.top), ImVec2(c.right, c.bottom), kDevToolsBackground);
    if (app.window.devtools_texture) paint(panel, *app.window.devtools_texture, c);
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  // ImGui clears `open` when the title bar's close box is clicked. As with the docked button, this
  // only raises the request; the view itself is not closed here.
  if (!open) app.window.close_devtools = true;
}

}  // namespace kelvarin::app
