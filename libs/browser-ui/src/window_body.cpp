// The browser window for one frame: the theme, the shortcuts, the title bar
// with its tab strip, the toolbar with the address bar, and the content
// area whose page rectangle the frame update paints the page into.
#include <algorithm>
#include <cstring>

#include <imgui_internal.h>

#include "kelvarin/text/shaping.h"
#include "kelvarin/ui/accessibility.h"
#include "kelvarin/ui/bookmarks_page.h"
#include "kelvarin/ui/browser_window.h"
#include "kelvarin/ui/content_pages.h"
#include "kelvarin/ui/home_shortcuts.h"
#include "kelvarin/ui/textures.h"
#include "kelvarin/ui/i18n.h"
#include "kelvarin/ui/icons.h"
#include "kelvarin/ui/widgets.h"
#include "kelvarin/ui/window_layout.h"

namespace kelvarin::app {
namespace {

// Draws the window once per frame as stacked ImGui windows: the title band with the toolbar below
// it, the content area and, when there is something to say, a status bar. User actions are not
// carried out here but collected as commands in the returned output, while text and focus state
// persist in UiState between frames. Global shortcuts are taken before any widget runs. For a web
// page only the rectangle and layer are returned; the internal pages are drawn directly.
constexpr float kBand = 46.0f;
constexpr float kToolbar = 50.0f;
constexpr ImU32 kTitleFill = IM_COL32(52, 22, 128, 255);
// The panels are placed anew each frame, so they need no saved positions, and a click on one must
// not raise it above the others.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoScrollWithMouse;

// Runs every frame and resets the complete ImGui colour table before changing the few entries that
// differ. Colours set in the style elsewhere do not survive it, but spacing and rounding do.
void set_theme(bool dark) {
  ImGuiStyle& style = ImGui::GetStyle();
  if (dark) {
    ImGui::StyleColorsDark(&style);
    style.Colors[ImGuiCol_TextSelectedBg] = ImColor(98, 40, 214);
  } else {
    ImGui::StyleColorsLight(&style);
    style.Colors[ImGuiCol_Text] = ImColor(16, 36, 88);
    style.Colors[ImGuiCol_TextSelectedBg] = ImColor(232, 224, 252);
  }
}

// Page titles come from the web in any script: a complex-script title is
// shaped whatever the interface language is.
void paint_title(ImDrawList* draw, ImVec2 at, std::string_view title, ImU32 colour) {
  if (text::needs_complex_shaping(title)) {
    ui::ShapedTextImage image = ui::shaped_text_image(title, 12.5f);
    // The image is centred vertically on the given point and snapped to whole pixels, which keeps
    // the shaped text from blurring.
    const ImVec2 min(std::round(at.x), std::round(at.y - image.size.y / 2));
    draw->AddImage(image.texture, min, ImVec2(min.x + image.size.x, min.y + image.size.y), ImVec2(0, 0),
                   ImVec2(1, 1), colour);
    return;
  }
  ui::paint_translated_text(draw, at, {ui::HAlign::Left, ui::VAlign::Center}, title, 12.5f, colour);
}

// Each tab is a single clickable rectangle with everything else painted over it by hand. The cross
// is therefore not a separate mouse target, and its clicks are told apart by position.
void tab_strip(UiState& ui, const WindowInput& in, float area_width, std::vector<UiCommand>& commands) {
  // All unpinned tabs share this width. The count passed in includes the pinned ones.
  const float w = ui::tab_width(area_width, in.tabs.size());
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (const WindowTab& tab : in.tabs) {
    // The tab's id keeps the widget ids "tab", "close" and "tab-menu" distinct for each tab, and
    // lets them follow a tab that changes its place.
    ImGui::PushID(static_cast<int>(tab.id));
    const bool active = tab.id == in.active;
    const float width = tab.pinned ? ui::kPinnedTabWidth : w;
    const std::string& name = tab.title.empty() ? std::string("New tab") : tab.title;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    // This is taken before interactive_rect moves the cursor on. The area runs from 25 to 7 pixels
    // off the right edge, so it is centred at 16, where the cross is drawn.
    const bool close_hover = ImGui::IsMouseHoveringRect(ImVec2(top.x + width - 25, top.y + 5), ImVec2(top.x + width - 7, top.y + 37));
    ui::Response r = ui::interactive_rect("tab", ImVec2(width, ui::kTabHeight), ui::AccessRole::PageTab, name,
                                          {.selected = active});
    const ImVec2 smin(r.min.x, r.min.y + 5), smax = r.max;
    const float cy = (smin.y + smax.y) / 2;
    draw->AddRectFilled(smin, smax,
                        active ? IM_COL32(248, 244, 255, 255) : IM_COL32(255, 255, 255, r.hovered ? 46 : 16), 11,
                        ImDrawFlags_RoundCornersTop);
    if (!active && !r.hovered)
      draw->AddLine(ImVec2(smax.x - 0.5f, smin.y + 9), ImVec2(smax.x - 0.5f, smax.y - 9), IM_COL32(255, 255, 255, 50));
    const ImVec2 icon(r.min.x + 17, cy + 1);
    // The map may be absent. The empty iterator only gives the expression a type, and the next
    // test checks the pointer first, so it is never compared.
    auto favicon = in.favicons ? in.favicons->find(tab.id) : decltype(in.favicons->end()){};
    if (in.favicons && favicon != in.favicons->end()) {
      draw->AddImage(favicon->second, ImVec2(icon.x - 8, icon.y - 8), ImVec2(icon.x + 8, icon.y + 8));
    } else {
      draw->AddCircleFilled(icon, 8, active ? ui::kAccent : IM_COL32(120, 150, 205, 255));
      ui::paint_translated_string(draw, icon, {ui::HAlign::Center, ui::VAlign::Center},
                                  ui::tab_badge_letter(tab.address), 10, ui::kWhite);
    }
    // A click on the cross is also a click on the tab, so this flag stops a tab that is being
    // closed from being selected as well.
    bool closed = false;
    if (tab.pinned) {
      ui::paint_icon(draw, ImVec2(smax.x - 13.5f, smin.y + 4.5f), ImVec2(smax.x - 4.5f, smin.y + 13.5f), ui::IconKind::Pin,
                     active ? ui::kAccent : ui::kWhite);
    } else {
      const bool close = ui::tab_close_shows(width, active, r.hovered);
      const ImU32 text = active ? IM_COL32(16, 36, 88, 255) : ui::kWhite;
      // The title stops 28 pixels before the edge when the cross shows and 10 otherwise.
      // Intersecting with the current clip keeps titles of half-scrolled tabs inside the strip.
      draw->PushClipRect(ImVec2(r.min.x + 32, smin.y), ImVec2(r.max.x - (close ? 28 : 10), smax.y), true);
      paint_title(draw, ImVec2(r.min.x + 32, cy + 1), name, text);
      draw->PopClipRect();
      if (close) {
        const ImVec2 c(r.max.x - 16, cy + 1);
        if (close_hover) draw->AddCircleFilled(c, 9, active ? IM_COL32(214, 224, 247, 255) : IM_COL32(255, 255, 255, 50));
        const ImU32 cross = active ? ui::kMutedText : ui::kWhite;
        draw->AddLine(ImVec2(c.x - 3.5f, c.y - 3.5f), ImVec2(c.x + 3.5f, c.y + 3.5f), cross, 1.4f);
        draw->AddLine(ImVec2(c.x - 3.5f, c.y + 3.5f), ImVec2(c.x + 3.5f, c.y - 3.5f), cross, 1.4f);
        // The cross is only painted, so it is described separately to give it a button of its own
        // for accessibility. A press reported there closes the tab just as a mouse click does.
        const ImGuiID close_id = ImGui::GetID("close");
        const bool pressed = ui::describe_control(close_id, ui::AccessRole::PushButton, "Close tab", {},
                                                  ImVec2(c.x - 9, c.y - 9), ImVec2(c.x + 9, c.y + 9));
        if (pressed || (r.clicked && close_hover)) {
          commands.emplace_back(command::CloseTab{tab.id});
          closed = true;
        }
      }
    }
    if (r.clicked && !closed) commands.emplace_back(command::SelectTab{tab.id});
    // Opened and begun under the same pushed id, so the menu belongs to the tab that was
    // right-clicked.
    if (r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("tab-menu");
    if (ImGui::BeginPopup("tab-menu")) {
      // A plain button does not close the popup it sits in, so each entry does so itself.
      if (ImGui::Button("Duplicate tab")) { commands.emplace_back(command::DuplicateTab{tab.id}); ImGui::CloseCurrentPopup(); }
      if (ImGui::Button(tab.pinned ? "Unpin tab" : "Pin tab")) { commands.emplace_back(command::TogglePinTab{tab.id}); ImGui::CloseCurrentPopup(); }
      if (ImGui::Button("Reopen closed tab")) { commands.emplace_back(command::ReopenClosedTab{}); ImGui::CloseCurrentPopup(); }
      ImGui::EndPopup();
    }
    if (active && in.loading_progress) {
      // The loading line runs along the active tab's lower edge.
      const float share = ui::loading_lit_share(*in.loading_progress);
      // The line covers the loaded share of the tab: at 0.25 on a tab 200 pixels wide it is 50
      // pixels long.
      draw->AddLine(ImVec2(smin.x, smax.y - 1), ImVec2(smin.x + (smax.x - smin.x) * share, smax.y - 1),
                    IM_COL32(255, 106, 0, 255), 2.5f);
    }
    // Leaves the cursor 4 pixels to the right, for the next tab or, after the last one, the
    // new-tab button.
    ImGui::SameLine(0, 4);
    ImGui::PopID();
  }
  // White on the title bar's fill, which the toolbar's icon buttons are not.
  ui::Response plus = ui::interactive_rect("new-tab", ImVec2(32, ui::kTabHeight), ui::AccessRole::PushButton, "New tab");
  const ImVec2 pc((plus.min.x + plus.max.x) / 2, (plus.min.y + plus.max.y) / 2 + 2);
  if (plus.hovered) {
    draw->AddCircleFilled(pc, 13, IM_COL32(255, 255, 255, 40));
    ImGui::SetTooltip("New tab");
  }
  draw->AddLine(ImVec2(pc.x - 6, pc.y), ImVec2(pc.x + 6, pc.y), ui::kWhite, 1.8f);
  draw->AddLine(ImVec2(pc.x, pc.y - 6), ImVec2(pc.x, pc.y + 6), ui::kWhite, 1.8f);
  if (plus.clicked) commands.emplace_back(command::NewTab{});
  // Both values belong to the current window, so they must be read here, before the caller ends
  // the strip's child window.
  ui.tab_strip_offset = ImGui::GetScrollX();
  ui.tab_strip_max_offset = ImGui::GetScrollMaxX();
}

// Edits UiState's address text through a fixed buffer, and while the field is idle paints the
// scheme over it in the connection's colour.
void address_bar(UiState& ui, const WindowInput& in, float width, std::vector<UiCommand>& commands) {
  const WindowTab* active = nullptr;
  for (const WindowTab& t : in.tabs) if (t.id == in.active) active = &t;
  // In a narrow window the space left can be negative, which ImGui would take as a distance from
  // the right edge, so 40 is the least.
  ImGui::SetNextItemWidth(std::max(width, 40.0f));
  // The request is used once and cleared, and has to come before the field because it applies to
  // the next widget.
  if (ui.focus_address) {
    ImGui::SetKeyboardFocusHere();
    ui.focus_address = false;
  }
  char buffer[8193];
  // The buffer shows at most 8192 bytes. The copy does not add the terminator, so the last byte is
  // reserved for it.
  const std::size_t n = std::min(ui.address_text.size(), sizeof buffer - 1);
  ui.address_text.copy(buffer, n);
  buffer[n] = '\0';
  const std::string hint = ui::translated_hint("Search with Kelvarin or enter address");
  ImGui::PushStyleColor(ImGuiCol_FrameBg, in.dark_mode ? IM_COL32(37, 33, 50, 255) : IM_COL32(255, 255, 255, 255));
  // With this flag the result is true only for Enter, so ordinary typing is noticed by comparing
  // the buffer with the old text.
  const bool entered = ImGui::InputTextWithHint("##address", hint.c_str(), buffer, sizeof buffer,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::PopStyleColor();
  // Refers to the widget submitted last, so it has to be read right after the field.
  const bool focused = ImGui::IsItemActive();
  if (std::strcmp(buffer, ui.address_text.c_str()) != 0) {
    ui.address_text = buffer;
    ui.address_edited = true;
  }
  ui::describe_text_field("Address and search bar", ui.address_text);
  const ImVec2 fmin = ImGui::GetItemRectMin();
  const std::size_t scheme = ui::address_scheme_length(ui.address_text);
  const std::uint8_t tone = ui::address_tone(ui.address_text, active ? active->address : "", in.connection_state);
  // While the field is being edited its text can scroll sideways, and a scheme painted at a fixed
  // place would no longer cover it.
  if (!focused && scheme > 0 && tone != 0) {
    // Over the field's own text: the scheme in the colour of the connection.
    const ImGuiStyle& style = ImGui::GetStyle();
    // Starts at the frame padding, where the field starts its own text, and draws only the first
    // scheme bytes.
    ImGui::GetWindowDrawList()->AddText(ImVec2(fmin.x + style.FramePadding.x, fmin.y + style.FramePadding.y),
                                        ui::scheme_colour(tone, in.dark_mode), ui.address_text.c_str(),
                                        ui.address_text.c_str() + scheme);
  }
  if (entered) {
    commands.emplace_back(command::Navigate{ui.address_text});
    ui.address_edited = false;
  }
  // The frame in which Enter is pressed already counts as unfocused. Leaving the field clears the
  // edited mark but keeps the typed text.
  ui.address_focused = focused && !entered;
  if (!ui.address_focused) ui.address_edited = false;
}

void toolbar(UiState& ui, const WindowInput& in, float width, std::vector<UiCommand>& commands) {
  if (ui::icon_button(ui::IconKind::Back, "Back").clicked) commands.emplace_back(command::GoBack{});
  ImGui::SameLine();
  if (ui::icon_button(ui::IconKind::Forward, "Forward").clicked) commands.emplace_back(command::GoForward{});
  ImGui::SameLine();
  if (ui::icon_button(ui::IconKind::Reload, "Reload").clicked) commands.emplace_back(command::Reload{});
  ImGui::SameLine();
  if (ui::icon_button(ui::IconKind::Home, "Home").clicked) commands.emplace_back(command::Navigate{"kelvarin://home"});
  ImGui::SameLine();
  // The 60 pixels held back leave room for the star: with a width of 1000 and the cursor at 190,
  // the bar gets 750.
  address_bar(ui, in, width - ImGui::GetCursorPosX() - 60, commands);
  ImGui::SameLine();
  if (ui::icon_button(ui::IconKind::Star, "Bookmark this page").clicked) commands.emplace_back(command::BookmarkPage{});
}

}  // namespace

// The order matters: finished background work and shortcuts come before the widgets, so their
// effects show in this same frame.
UiFrameOutput draw_browser_window(UiState& ui, ImGuiContext* gui, const WindowInput& in) {
  ImGui::SetCurrentContext(gui);
  UiFrameOutput out;
  // Textures queued for release are freed before this frame draws anything, and the list is
  // emptied so that none is freed twice.
  for (ImTextureID id : ui.textures_to_release) ui::texture_store().free(id);
  ui.textures_to_release.clear();
  if (in.profile) ui::take_bookmark_job_result(*ui.bookmark_job_slot, *in.profile);
  set_theme(in.dark_mode);
  // A shortcut that sets focus_address is honoured by address_bar later in this frame.
  take_shortcuts(ui, in, out.commands);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float width = vp->Size.x;

  // These two settings stay in force for all the panels and are popped together after the status
  // bar. Window padding is pushed and popped around single panels.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(ImVec2(width, kBand + kToolbar));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, kTitleFill);
  ImGui::Begin("##title-bar", nullptr, kPanelFlags);
  // Begin has already painted the background, so the colour is dropped here before it can reach
  // popups opened from the tabs.
  ImGui::PopStyleColor();
  ui::begin_access_panel("Tabs", vp->Pos, ImVec2(vp->Pos.x + width, vp->Pos.y + kBand));
  // Leaves 200 pixels free at the right but never goes under 120: a width of 1000 gives 800, a
  // width of 300 gives 120.
  const float area = std::max(width - 200.0f, 120.0f);
  ImGui::SetCursorPos(ImVec2(12, kBand - ui::kTabHeight));
  // The first flag permits sideways scrolling and the second hides the bar, which leaves the wheel
  // to do the scrolling.
  ImGui::BeginChild("##tab-strip", ImVec2(area, ui::kTabHeight), false,
                    ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
  // Inside the child, hovering means the strip itself. Turning the wheel up moves 60 pixels to the
  // left per step.
  if (ImGui::IsWindowHovered() && ImGui::GetIO().MouseWheel != 0)
    ImGui::SetScrollX(ImGui::GetScrollX() - ImGui::GetIO().MouseWheel * 60.0f);
  tab_strip(ui, in, area, out.commands);
  ImGui::EndChild();
  ui::end_access_panel();

  ImGui::SetCursorPos(ImVec2(0, kBand));
  const ImVec2 tmin(vp->Pos.x, vp->Pos.y + kBand);
  ImGui::GetWindowDrawList()->AddRectFilled(tmin, ImVec2(tmin.x + width, tmin.y + kToolbar),
                                            in.dark_mode ? IM_COL32(29, 37, 52, 255) : IM_COL32(248, 244, 255, 255));
  ui::begin_access_panel("Toolbar", tmin, ImVec2(tmin.x + width, tmin.y + kToolbar));
  ImGui::SetCursorPos(ImVec2(18, kBand + 9));
  // address_bar reads this padding to place the coloured scheme, so it must still be pushed when
  // the toolbar is drawn.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 16);
  toolbar(ui, in, width - 18, out.commands);
  ImGui::PopStyleVar(2);
  ui::end_access_panel();
  ImGui::End();
  ImGui::PopStyleVar();

  // Content area.
  const WindowTab* active = nullptr;
  for (const WindowTab& t : in.tabs) if (t.id == in.active) active = &t;
  const std::string address = active ? active->address : std::string();
  // A status line that is set but empty still reserves the bar.
  const float status_h = in.status_line || !in.notice.empty() ? 24.0f : 0.0f;
  // In a viewport of 1280 by 800 at the origin, with a status bar, the area runs from 46 + 50 = 96
  // down to 776.
  const PageRect rect{vp->Pos.x, vp->Pos.y + kBand + kToolbar, vp->Pos.x + width, vp->Pos.y + vp->Size.y - status_h};
  ImGui::SetNextWindowPos(ImVec2(rect.left, rect.top));
  ImGui::SetNextWindowSize(ImVec2(rect.width(), rect.height()));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, in.dark_mode ? IM_COL32(23, 30, 43, 255) : IM_COL32(255, 255, 255, 255));
  ImGui::Begin(kPageAreaWindow, nullptr, kPanelFlags);
  ImGui::PopStyleColor();
  if (in.profile && content_area_handles(address)) {
    draw_content_page(ui, *in.profile, address, in.blocked_requests, out.commands);
  } else if (address.starts_with("kelvarin://")) {
    ImGui::SetCursorPos(ImVec2(24, 24));
    ui::translated_label_str(address == "kelvarin://home" ? std::string_view("Kelvarin") : std::string_view(address));
  } else {
    // Set only in this branch, so for internal pages the output keeps its initial layer and
    // rectangle.
    out.page_layer = PageLayer{ImGui::GetCurrentWindow()->ID, 0};
    out.page_rect = rect;
    ui::describe_page(active ? active->title : std::string(), ImVec2(rect.left, rect.top), ImVec2(rect.right, rect.bottom));
  }
  ImGui::End();
  ImGui::PopStyleVar();

  if (status_h > 0) {
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x, rect.bottom));
    ImGui::SetNextWindowSize(ImVec2(width, status_h));
    ImGui::Begin("##status-bar", nullptr, kPanelFlags);
    std::string line = in.status_line.value_or("");
    // With both present they share the line, as in "status  |  notice".
    if (!in.notice.empty()) line = line.empty() ? in.notice : line + "  |  " + in.notice;
    ui::translated_label_str(line);
    ImGui::End();
  }
  ImGui::PopStyleVar(2);
  // Comes after the pops, so the editor is drawn with the normal window rounding and border.
  if (in.profile) ui::draw_shortcut_editor_frame(ui, *in.profile);
  return out;
}

}  // namespace kelvarin::app
