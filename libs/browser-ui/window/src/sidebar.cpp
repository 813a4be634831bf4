// The navigation sidebar.
#include "kelvarin/ui/window/sidebar.h"

#include <algorithm>
#include <cmath>

#include "kelvarin/base/url.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/mirrored_rows.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/foundation/widgets.h"
#include "kelvarin/ui/window/window_layout.h"

namespace kelvarin::ui {

using ui::IconKind;

// Draws the navigation sidebar down the window's left edge and reports clicks as commands.
// navigation_sidebar_panel opens the window and calls navigation_sidebar, which stacks the header,
// the rows of this table, the open tabs in a scrolling child and the footer. Page and tab changes
// are queued for the caller, while hiding the sidebar and focusing the address field are written
// straight to flags the caller owns. The height of the tab list is measured in one frame and used
// in the next.
const std::array<NavEntry, 9> kNavEntries{{
    {"Home", IconKind::Home, "home"},
    {"Search", IconKind::Search, "home"},
    {"Bookmarks", IconKind::Star, "bookmarks"},
    {"History", IconKind::Clock, "history"},
    {"Downloads", IconKind::Download, "downloads"},
    {"Passwords", IconKind::Key, "passwords"},
    {"Security", IconKind::Shield, "security"},
    {"Extensions", IconKind::Puzzle, "extensions"},
    {"Settings", IconKind::Gear, "settings"},
}};

namespace {

constexpr ImU32 kActivePurple = IM_COL32(98, 52, 210, 255);
// For text on the light hover fill in dark mode, where the theme's own text colour is meant for a
// dark background.
constexpr ImU32 kDarkText = IM_COL32(16, 36, 88, 255);

ImU32 theme_text() { return ui::current_visuals().text_color(); }

void separator_line() {
  ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 6));
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  // Snapped to a half pixel so that the line looks alike wherever the row falls: a row from 100 to
  // 106 has its middle at 103 and its line at 103.5.
  const float y = std::floor((min.y + max.y) / 2) + 0.5f;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, y), ImVec2(max.x, y), ImGui::GetColorU32(ImGuiCol_Separator), 1);
}

// A label and a 32 px button at the row's far end, mirrored right to left;
// the cursor is left at the button for it to be drawn.
void label_and_end_button(const ui::RichText& label) {
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const ui::EndControlRow at =
      ui::end_control_row(row.x, ImGui::GetContentRegionAvail().x, 32, ui::interface_right_to_left());
  // The 7 px drop brings the text level with the middle of the 32 px button.
  ui::label_within(at.label_left, at.label_right, row.y + 7, [&] { ui::translated_label(label); });
  // Drawing the label moved the cursor, so it is put back on the row for the button that the
  // caller draws next.
  ImGui::SetCursorScreenPos(ImVec2(at.control_left, row.y));
}

// The input is const, but `sidebar` points at the caller's flag and may be null. Clearing it
// doesn't stop the current frame: the rest is still drawn, and the panel is gone when
// navigation_sidebar_panel next checks the flag.
void sidebar_header(const WindowInput& in) {
  label_and_end_button({"Navigation", ui::kBodySize, std::nullopt});
  if (ui::icon_button(IconKind::Close, "Hide sidebar").clicked && in.sidebar) {
    *in.sidebar = false;
    if (in.save_settings) in.save_settings();
  }
}

void sidebar_tabs_header(std::vector<UiCommand>& commands) {
  label_and_end_button({"Open tabs", ui::kBodySize, ui::kMutedText});
  if (ui::icon_button(IconKind::Plus, "New tab").clicked) commands.emplace_back(command::NewTab{});
}

void sidebar_open_tabs(const std::vector<WindowTab>& tabs, std::uint64_t active, bool dark,
                       std::vector<UiCommand>& commands) {
  // 4 px between rows of 38 makes 42 px per tab, the figure navigation_sidebar uses for its first
  // guess at the list's height. Change them together.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
  const std::vector<WindowTab> copy = tabs;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (const WindowTab& tab : copy) {
    // The rows share the widget name "tab", so the tab's id is what tells them apart.
    ImGui::PushID(static_cast<int>(tab.id));
    const bool is_active = tab.id == active;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const float cy = top.y + 19;
    const ImVec2 close_c(top.x + w - 18, cy);
    // The close button isn't a widget of its own. The whole row takes the click, and this 22 px
    // square decides what the click meant. The last argument turns off clipping to the visible
    // area, so the result is used together with the row's own hover or click.
    const bool pointer_in_close = ImGui::IsMouseHoveringRect(ImVec2(close_c.x - 11, close_c.y - 11),
                                                             ImVec2(close_c.x + 11, close_c.y + 11), false);
    ui::Response r =
        ui::interactive_rect("tab", ImVec2(w, 38), ui::AccessRole::ListItem, tab.title, {.selected = is_active});
    if (is_active) {
      draw->AddRectFilled(r.min, r.max, IM_COL32(236, 228, 255, 255), 12);
      draw->AddRect(r.min, r.max, IM_COL32(205, 190, 250, 255), 12);
    } else if (r.hovered) {
      draw->AddRectFilled(r.min, r.max, IM_COL32(238, 241, 250, 255), 12);
    }
    const ImVec2 dot(r.min.x + 20, cy);
    draw->AddCircleFilled(dot, 10, is_active ? kActivePurple : IM_COL32(160, 150, 200, 255));
    if (!tab.title.empty())
      ui::paint_translated_string(draw, dot, {ui::HAlign::Center, ui::VAlign::Center},
                                  ui::first_character_upper(tab.title), 11, ui::kWhite);
    // Keeps long titles off the dot on the left and the close button on the right: in a row 200 px
    // wide the title may fill 38 to 162, and the button's disc starts at 171.
    draw->PushClipRect(ImVec2(r.min.x + 38, r.min.y), ImVec2(r.max.x - 38, r.max.y), true);
    if (!tab.title.empty())
      ui::paint_translated_string(draw, ImVec2(r.min.x + 38, cy), {ui::HAlign::Left, ui::VAlign::Center}, tab.title,
                                  12.5f, is_active ? kActivePurple : sidebar_label_color(dark, r.hovered));
    draw->PopClipRect();
    const bool shows_close = is_active || r.hovered;
    if (shows_close) {
      const bool over = r.hovered && pointer_in_close;
      if (over) draw->AddCircleFilled(close_c, 11, IM_COL32(222, 214, 244, 255));
      ui::paint_icon(draw, ImVec2(close_c.x - 6, close_c.y - 6), ImVec2(close_c.x + 6, close_c.y + 6), IconKind::Close,
                     over ? kActivePurple : ui::kMutedText);
    }
    if (r.clicked) {
      // Closing needs the button to be showing as well as the pointer over it. A press that comes
      // without the row being hovered, such as one from a key, selects an inactive tab instead of
      // closing it.
      if (shows_close && pointer_in_close) {
        commands.emplace_back(command::CloseTab{tab.id});
      } else {
        commands.emplace_back(command::SelectTab{tab.id});
      }
    }
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

void sidebar_footer() {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // A 27 px icon centred 13 px in and 18 px down; the text beside it starts at 33 px.
  ui::paint_icon(ImGui::GetWindowDrawList(), ImVec2(start.x + 13 - 13.5f, start.y + 18 - 13.5f),
                 ImVec2(start.x + 13 + 13.5f, start.y + 18 + 13.5f), IconKind::Shield, IM_COL32(29, 146, 100, 255));
  ImGui::SetCursorScreenPos(ImVec2(start.x + 33, start.y));
  // The literal holds a backslash and an n, not a line break, which is why it is unescaped first.
  ui::translated_label({ui::unescape_line_breaks("Privacy is our\\nfoundation."), 12, ui::kMutedText});
}

}  // namespace

// True when the address is exactly the internal scheme followed by the entry's page. Comparing the
// sizes first rules out longer addresses, so "homepage" doesn't light up "home". Search shares its
// page with Home and is left out, or both rows would light up together.
bool nav_row_active(const NavEntry& entry, std::string_view address) {
  if (entry.label == "Search") return false;
  constexpr std::string_view kScheme = base::kInternalScheme;
  return address.size() == kScheme.size() + entry.page.size() && address.starts_with(kScheme) &&
         address.substr(kScheme.size()) == entry.page;
}

// Keeps 85 px for the gaps, line and footer below the list, but gives the list at least 80: 500
// available gives 415, while 120 gives 80.
float sidebar_tabs_max_height(float available) { return std::max(available - 85, 80.0f); }

// `filled` says that the row has its light hover fill, which is the same in both themes; only in
// dark mode does the text need to change for it.
ImU32 sidebar_label_color(bool dark, bool filled) {
  if (dark && filled) return kDarkText;
  return theme_text();
}

void navigation_sidebar(const WindowInput& in, std::vector<UiCommand>& commands, bool& focus_address) {
  const std::string* address = nullptr;
  for (const WindowTab& t : in.tabs)
    if (t.id == in.active) address = &t.address;
  // With no active tab the address is empty, which matches no entry, so no row is marked.
  const std::string_view active_address = address ? std::string_view(*address) : std::string_view();
  sidebar_header(in);
  separator_line();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (const NavEntry& entry : kNavEntries) {
    const bool active = nav_row_active(entry, active_address);
    ui::Response r = ui::interactive_rect(entry.label, ImVec2(ImGui::GetContentRegionAvail().x, 39),
                                          ui::AccessRole::PushButton, entry.label);
    if (active || r.hovered)
      draw->AddRectFilled(r.min, r.max, active ? IM_COL32(225, 235, 255, 255) : IM_COL32(235, 240, 250, 255), 8);
    if (active) draw->AddRectFilled(r.min, ImVec2(r.min.x + 3, r.max.y), ui::kAccent, 2);
    const ImVec2 ic(r.min.x + 22, r.min.y + 20);
    ui::paint_icon(draw, ImVec2(ic.x - 11.5f, ic.y - 11.5f), ImVec2(ic.x + 11.5f, ic.y + 11.5f), entry.icon,
                   active ? ui::kAccent : ui::kMutedText);
    ui::paint_translated_text(draw, ImVec2(r.min.x + 49, r.min.y + 20), {ui::HAlign::Left, ui::VAlign::Center},
                              entry.label, 14, active ? ui::kAccent : sidebar_label_color(in.dark_mode, r.hovered));
    if (r.clicked) {
      commands.emplace_back(command::Navigate{std::string(base::kInternalScheme).append(entry.page)});
      // Search opens the same page as Home; what sets it apart is that it also asks for the
      // address field to be focused.
      if (entry.label == "Search") focus_address = true;
    }
  }
  ImGui::Dummy(ImVec2(0, 15));
  separator_line();
  ImGui::Dummy(ImVec2(0, 12));
  sidebar_tabs_header(commands);
  ImGui::Dummy(ImVec2(0, 6));
  // The list is as tall as its rows, but leaves the footer its place.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // The key and the storage are both taken before BeginChild, so they belong to the sidebar's
  // window and not to the child.
  const ImGuiID key = ImGui::GetID("open-tabs-height");
  const float limit = sidebar_tabs_max_height(ImGui::GetContentRegionAvail().y);
  // Until a height has been stored, 42 px per tab is assumed: three tabs give 126. Beyond the
  // limit the child stays at the limit and scrolls.
  ImGui::BeginChild("##open-tabs", ImVec2(0, std::min(storage->GetFloat(key, 42.0f * in.tabs.size()), limit)), false,
                    ImGuiWindowFlags_NoBackground);
  sidebar_open_tabs(in.tabs, in.active, in.dark_mode, commands);
  // Must be read inside the child. The position counts from the top of the contents even when
  // scrolled, and the 4 removes the spacing after the last row: three tabs give 126 - 4 = 122.
  const float used = ImGui::GetCursorPosY() - 4;
  ImGui::EndChild();
  // Kept at 1 or more, because BeginChild takes a height of 0 as "fill the space left". With no
  // tabs the measured value would be -4.
  storage->SetFloat(key, std::max(used, 1.0f));
  ImGui::Dummy(ImVec2(0, 16));
  separator_line();
  ImGui::Dummy(ImVec2(0, 16));
  sidebar_footer();
}

// Returns the width the sidebar takes up, or 0 when it is hidden or has no flag to read. `top` is
// a screen position, and the panel runs from there to the bottom of the viewport.
float navigation_sidebar_panel(UiState& ui, const WindowInput& in, float top, std::vector<UiCommand>& commands) {
  if (!in.sidebar || !*in.sidebar) return 0;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x, top));
  ImGui::SetNextWindowSize(ImVec2(kSidebarWidth, vp->Pos.y + vp->Size.y - top));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 18));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, in.dark_mode ? IM_COL32(25, 32, 45, 255) : IM_COL32(248, 250, 255, 255));
  ImGui::Begin("##navigation-sidebar", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
  // Begin has already read these, so they are dropped here and the sidebar's contents are drawn
  // with the usual style.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  ui::begin_access_panel("Navigation sidebar", ImVec2(vp->Pos.x, top),
                         ImVec2(vp->Pos.x + kSidebarWidth, vp->Pos.y + vp->Size.y));
  navigation_sidebar(in, commands, ui.focus_address);
  ui::end_access_panel();
  ImGui::End();
  return kSidebarWidth;
}

}  // namespace kelvarin::ui
