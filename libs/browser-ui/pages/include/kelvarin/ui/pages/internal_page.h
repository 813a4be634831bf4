// The pages room of the UI library: the kelvarin:// pages and the home
// page, in the page frame below, their state (pages_state.h) and the
// suggestion list the home page's search box shares with the window's
// address field. It includes the foundation only.
//
// The frame of every kelvarin:// page but the home page and the viewers:
// the column width by page name, the brand label and title, and the body
// plugged in by name. The frame keeps no state; a body reads PagesState and
// the profile each frame and acts only by pushing commands, saving
// settings, or (history) deleting rows itself. UI thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "kelvarin/core/profile.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/foundation/widgets.h"
#include "kelvarin/ui/foundation/ui_command.h"
#include "kelvarin/ui/pages/pages_state.h"

namespace kelvarin::ui {

// Surface, text, hover, card (`subtle`) and border (`line`).
using PagePalette = ThemeColors;
inline PagePalette page_palette(bool dark_mode) { return theme_colors(dark_mode); }

inline constexpr ImU32 kHoverOutline = IM_COL32(190, 170, 245, 255);
inline constexpr ImU32 kGreen = IM_COL32(18, 140, 70, 255);
inline constexpr ImU32 kAmber = IM_COL32(190, 126, 0, 255);

// (92 + 163 t, 36 + 70 t, 206 - 206 t) for t = (h mod 100) / 100, with h the
// 31-multiplier hash from 7 over the text's bytes: the colour of a site's
// letter circle on the history and bookmarks pages.
float site_badge_position(std::string_view host);
ImU32 site_badge_colour(std::string_view host);
// The host of an address, empty when it does not parse or has none.
std::string address_host(std::string_view address);
// The upper-case form of the text's first character (all of it; empty for
// an empty text).
std::string first_letter_upper(std::string_view text);

// A card of the internal pages: its contents drawn on the upper channel at
// the cursor, then its fill (and border, and shadow) beneath them.
template <typename Body>
void page_card(float width, ImU32 fill, ImU32 border, float rounding, ImVec2 margin, Body body, bool shadow = false) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(width, margin.y));
  ImGui::Indent(margin.x);
  body(width - 2 * margin.x);
  ImGui::Unindent(margin.x);
  ImGui::Dummy(ImVec2(width, margin.y));
  ImGui::EndGroup();
  const ImVec2 max(min.x + width, ImGui::GetItemRectMax().y);
  draw->ChannelsSetCurrent(0);
  if (shadow) paint_shadow(draw, min, max, rounding, Shadow{ImVec2(0, 6), 22, 0, IM_COL32(60, 30, 120, 22)});
  draw->AddRectFilled(min, max, fill, rounding);
  if (border) draw->AddRect(min, max, border, rounding);
  draw->ChannelsMerge();
}

}  // namespace kelvarin::ui

namespace kelvarin::ui {

struct SuggestionSources;
struct SuggestionListState;
struct SettingsState;

// What a page body receives for one frame: the pages' state, the profile
// (settings, database, status line, private flag) and the frame's command
// list.
struct PageContext {
  PagesState& ui;
  core::Profile& profile;
  std::vector<UiCommand>& commands;
  float width = 900;  // the column, set by the frame before the body runs
  // The window's tabs, history and bookmark searches and suggestion
  // service, and the list it shares, for the home page's suggestion list;
  // none without a window.
  const SuggestionSources* window = nullptr;
  SuggestionListState* suggestion_list = nullptr;
  // The state of the settings screen and the security page, whose bodies
  // are plugged in here by name; they draw nothing without it.
  SettingsState* settings = nullptr;
};

struct InternalPageInfo {
  std::string_view title;
  float width = 900;
};

// The title and column width of a page name, compared whole and byte for
// byte; any other name gives "Kelvarin" at 900.
InternalPageInfo internal_page_info(std::string_view name);
// The column: the page width, or the available width when narrower.
float internal_page_column(float page_width, float available);

using PageBody = void (*)(PageContext&);
// The body drawn for a name, or null (the page ends after its header).
PageBody internal_page_body(std::string_view name);

void draw_internal_page(std::string_view name, PageContext& page);

// The bodies, each below the frame's header at the column width.
void draw_about_page(PageContext& page);
void draw_history_page(PageContext& page);
void draw_bookmarks_page(PageContext& page);
void draw_downloads_page(PageContext& page);
void draw_passwords_page(PageContext& page);
void draw_extensions_page(PageContext& page);
// The settings screen's and the security page's bodies, drawn in this frame.
void draw_settings_body(PageContext& page);
void draw_security_body(PageContext& page);

}  // namespace kelvarin::ui
