// The home page (see home_page.h).
#include "kelvarin/ui/pages/home_page.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <SDL.h>
#include <imgui_internal.h>

#include "kelvarin/base/files.h"
#include "kelvarin/base/text.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/pages/address_suggestions.h"
#include "kelvarin/ui/pages/home_picture.h"
#include "kelvarin/ui/pages/home_shortcuts.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/foundation/textures.h"
#include "kelvarin/ui/pages/wallpapers.h"

namespace kelvarin::ui {
namespace {

constexpr ImU32 kInk = IM_COL32(16, 36, 88, 255);
constexpr ImU32 kGrey = IM_COL32(94, 111, 150, 255);
// A stored own picture is at most 2560 x 1600 at quality 88: far below this.
constexpr std::size_t kMaxOwnPictureBytes = 16 * 1024 * 1024;

}  // namespace

// Reads "color:" followed by hexadecimal digits, with an optional plus sign. "color:FF8000" gives
// red 255, green 128, blue 0. Another prefix, no digits or a foreign character gives no colour,
// and the painter falls back to its gradient.
std::optional<ImU32> home_background_colour(std::string_view value) {
  if (!value.starts_with("color:")) return std::nullopt;
  std::string_view rest = value.substr(6);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : rest) {
    int d = 0;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
    // Checked after each digit, so v is at most 32 bits wide before the next multiplication and
    // cannot overflow its 64. Leading zeros do no harm, however many there are.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  // Only the low 24 bits are used and the result is opaque: "color:80FF8000" is the same colour as
  // "color:FF8000".
  return IM_COL32((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, 255);
}

// Turns the dim setting into the opacity of the tint at the top and bottom of the page. A setting
// of 0.5 gives 55 and 52, as 52.5 is cut to a whole number.
std::pair<int, int> home_tint_alphas(float dim) {
  // NaN is handled first because clamp would let it through, and converting NaN to an integer is
  // undefined.
  const float d = std::isnan(dim) ? 0.0f : std::clamp(dim, 0.0f, 1.0f);
  return {static_cast<int>(std::clamp(110 * d, 0.0f, 255.0f)), static_cast<int>(std::clamp(105 * d, 0.0f, 255.0f))};
}

// Gives the undecoded bytes of the chosen background. "custom" reads the user's file and needs a
// profile folder; other values are looked up among the built-in wallpapers, whose bytes are
// copied. No value means there is no picture to show, which is not treated as an error.
std::optional<std::string> home_background_bytes(std::string_view value,
                                                 const std::optional<std::filesystem::path>& profile_folder) {
  if (value == "custom") {
    if (!profile_folder) return std::nullopt;
    auto bytes = base::read_file(*profile_folder / kHomePictureFile, kMaxOwnPictureBytes);
    if (!bytes) return std::nullopt;
    // Only what the import writes is decoded: a JPEG within the stored
    // bounds, checked in its header before any pixel is.
    const std::optional<JpegInfo> info = read_jpeg_info(*bytes);
    if (!info || info->width > kHomePictureBounds.width || info->height > kHomePictureBounds.height)
      return std::nullopt;
    return std::move(*bytes);
  }
  if (const Wallpaper* w = find_wallpaper(value))
    return std::string(reinterpret_cast<const char*>(w->picture.data()), w->picture.size());
  return std::nullopt;
}

// Each step may fail and then gives no value: bytes, format, decoding. The format is found from
// the bytes, not from a file name, as both sources arrive here as plain bytes.
std::optional<RgbaImage> decode_home_background(std::string_view value,
                                                const std::optional<std::filesystem::path>& profile_folder) {
  const std::optional<std::string> bytes = home_background_bytes(value, profile_folder);
  if (!bytes) return std::nullopt;
  const std::optional<PictureFormat> format = picture_format_by_content(*bytes);
  if (!format) return std::nullopt;
  auto picture = decode_picture(*bytes, *format);
  if (!picture) return std::nullopt;
  return std::move(*picture);
}

// Finds the part of a w by h picture that fills a W by H area without distortion, cut evenly on
// both sides. An area of 1000 x 500 and a picture of 1000 x 1000 give s = 1, hx = 0.5 and hy =
// 0.25, so the picture is shown from 0.25 to 0.75 of its height.
CoverUv cover_uv(float W, float H, float w, float h) {
  float s = std::max(W / w, H / h);
  // std::max returns its first argument when either one is NaN, so a NaN in the height ratio drops
  // out by itself, and only the width ratio needs the test that follows.
  if (std::isnan(W / w)) s = H / h;
  const float hx = W / (2 * s * w), hy = H / (2 * s * h);
  return {ImVec2(0.5f - hx, 0.5f - hy), ImVec2(0.5f + hx, 0.5f + hy)};
}

// Gives the distance between tile centres and the first centre. One more tile than the shortcuts
// is placed, for "Add shortcut", so n gaps are centred on centre_x. With six shortcuts and a width
// of 1000 the distance is capped at 104 and the first centre lies 312 to the left; at 700 the
// distance is 628 / 7, about 89.7.
TileRow home_tile_row(float width, float centre_x, std::size_t shortcuts) {
  const float n = static_cast<float>(std::min<std::size_t>(shortcuts, 6));
  const float pitch = std::min(104.0f, (width - 72) / (n + 1));
  return {pitch, centre_x - n * pitch / 2};
}

// A width of 600 gives 510; 1000 stops at 650 and 300 is raised to 280.
float home_search_width(float width) { return std::clamp(width - 90, 280.0f, 650.0f); }
// Three cards share the width less 70: 700 gives 210 each, and from 820 upwards they stay at 250.
// There is no lower limit.
float home_card_width(float width) { return std::min(250.0f, (width - 70) / 3); }

// The sign shown while a shortcut has no icon. Known names must match exactly, capitals included,
// so "github" gets its own "g" in the accent colour.
TileGlyph shortcut_glyph(std::string_view name) {
  struct Known {
    std::string_view name, glyph;
    ImU32 colour;
  };
  static constexpr Known kKnown[] = {
      {"Gmail", "M", IM_COL32(228, 72, 62, 255)},    {"YouTube", "\xE2\x96\xB6", IM_COL32(244, 24, 30, 255)},
      {"GitHub", "G", IM_COL32(20, 20, 25, 255)},    {"Reddit", "r", IM_COL32(255, 78, 15, 255)},
      {"Wikipedia", "W", IM_COL32(20, 20, 25, 255)},
  };
  for (const Known& k : kKnown)
    if (k.name == name) return {std::string(k.glyph), k.colour};
  // Only an ASCII first byte is used as it stands. The first byte of a longer UTF-8 character
  // alone would not be valid text, so such names get "K", as empty ones do.
  if (!name.empty() && static_cast<unsigned char>(name[0]) < 0x80) return {std::string(1, name[0]), kAccent};
  return {"K", kAccent};
}

// Cuts after n code points, not bytes, so a UTF-8 character is not split. A shorter text comes
// back whole.
std::string first_characters(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) base::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

}  // namespace kelvarin::ui

namespace kelvarin::ui {
namespace {

using namespace ui;

// Keeps the background texture in step with the setting. Called at each drawing before
// paint_background, it decodes only when the setting's text differs from the key it stored last.
void refresh_background(PagesState& ui, const core::Profile& profile) {
  const std::string& value = profile.settings.home_background;
  if (value == ui.home_background_key) return;
  // Stored before the decoding, so a picture that fails is not decoded again at each drawing.
  ui.home_background_key = value;
  if (ui.home_background_texture) {
    // The old texture is handed over for release, not destroyed here. It is let go before the new
    // one is known to work, so after a failure no texture is set and the painter takes its colour
    // or gradient.
    ui.textures_to_release.push_back(*ui.home_background_texture);
    ui.home_background_texture.reset();
  }
  std::optional<RgbaImage> picture = decode_home_background(value, profile.folder);
  if (!picture) return;
  ImTextureID id = texture_store().create("home-background-" + value, picture->width, picture->height, picture->rgba,
                                          PixelFormat::Rgba);
  if (!id) return;
  ui.home_background_texture = id;
  // The picture's size is kept with the texture because cover_uv needs its proportions at each
  // drawing.
  ui.home_background_size = ImVec2(static_cast<float>(picture->width), static_cast<float>(picture->height));
}

// A texture wins over a plain colour, and the gradient is used when there is neither. The tint
// then goes over whichever was painted.
void paint_background(PagesState& ui, const core::Profile& profile, ImDrawList* draw, ImVec2 min, ImVec2 max) {
  const float W = max.x - min.x, H = max.y - min.y;
  if (ui.home_background_texture) {
    const CoverUv uv = cover_uv(W, H, ui.home_background_size.x, ui.home_background_size.y);
    draw->AddImage(*ui.home_background_texture, min, max, uv.min, uv.max, kWhite);
  } else if (auto colour = home_background_colour(profile.settings.home_background)) {
    draw->AddRectFilled(min, max, *colour);
  } else {
    paint_vertical_gradient(draw, min, max, IM_COL32(58, 34, 140, 255), IM_COL32(214, 100, 24, 255));
  }
  const auto [top, bottom] = home_tint_alphas(profile.settings.home_dim);
  paint_vertical_gradient(draw, min, max, IM_COL32(187, 213, 250, top), IM_COL32(13, 44, 78, bottom));
}

// A click area at an exact screen rectangle, described to assistive tools.
Response area(std::string_view id, ImVec2 min, ImVec2 max, std::string_view name) {
  // The page is placed by screen coordinates, so the cursor is moved to the rectangle before the
  // item is made there.
  ImGui::SetCursorScreenPos(min);
  return interactive_rect(id, ImVec2(max.x - min.x, max.y - min.y), AccessRole::PushButton, name);
}

// Draws the search box centred on cx, with min.y as its middle line: it reaches 29 up and 29 down.
// Text comes from home_search_text and goes back to it, Enter is offered to the suggestion list
// first, and the round button sends the text as it stands.
void search_box(PageContext& page, ImDrawList* draw, ImVec2 min, float W, float cx) {
  const float w = home_search_width(W);
  const ImVec2 b0(cx - w / 2, min.y - 29), b1(cx + w / 2, min.y + 29);
  // The shadow is the same shape moved 4 down and must be painted before the box that covers it.
  draw->AddRectFilled(ImVec2(b0.x, b0.y + 4), ImVec2(b1.x, b1.y + 4), IM_COL32(20, 43, 83, 35), 29);
  draw->AddRectFilled(b0, b1, IM_COL32(253, 254, 255, 255), 29);
  paint_icon(draw, ImVec2(b0.x + 30 - 15.5f, b0.y + 29 - 15.5f), ImVec2(b0.x + 30 + 15.5f, b0.y + 29 + 15.5f),
             IconKind::Search, kInk);
  // Leaves 58 at the left for the icon and 72 at the right for the button, so typed text stays
  // clear of both.
  const ImVec2 f0(b0.x + 58, b0.y + 12), f1(b1.x - 72, b1.y - 10);
  ImGui::SetCursorScreenPos(f0);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 2));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  // The frame colours are fully transparent because the rounded box behind the field is already
  // painted.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, 0);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, 0);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, 0);
  ImGui::PushStyleColor(ImGuiCol_Text, kInk);
  ImGui::PushFont(font_for_size(17.0f));
  char buffer[8193];
  // At most 8192 bytes reach the field, with one more for the terminator.
  const std::size_t n = std::min(page.ui.home_search_text.size(), sizeof buffer - 1);
  page.ui.home_search_text.copy(buffer, n);
  buffer[n] = '\0';
  ImGui::SetNextItemWidth(f1.x - f0.x);
  // The list's keys go to the list, not to the field (Escape would undo the edit).
  PagesState& ui = page.ui;
  // The list is used only when the window is there too, since address_suggestions is given
  // *page.window below.
  SuggestionListState* const list = page.window ? page.suggestion_list : nullptr;
  // Taken before the field is drawn, so the focus noted at the previous drawing has to serve; this
  // drawing's focus is not known yet.
  const SuggestionKeys keys =
      list ? take_suggestion_keys(*list, kHomeSearchOwner, ui.home_search_focused) : SuggestionKeys{};
  const std::string hint = translated_hint("Search with Kelvarin");
  ImGui::InputTextWithHint("##home-search", hint.c_str(), buffer, sizeof buffer);
  // The field also loses its activity on a click elsewhere, so the key test is what tells Enter
  // apart. IsItemDeactivated speaks of the last item and must therefore follow the field directly.
  const bool entered = ImGui::IsItemDeactivated() && (ImGui::IsKeyPressed(SDL_SCANCODE_RETURN, false) ||
                                                      ImGui::IsKeyPressed(SDL_SCANCODE_KP_ENTER, false));
  const bool focused = ImGui::IsItemActive();
  ImGui::PopFont();
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(2);
  // Compared before the write back, as the suggestion list is told whether this drawing changed
  // the text.
  const bool changed = ui.home_search_text != buffer;
  if (changed) ui.home_search_text = buffer;
  describe_text_field("Search with Kelvarin", ui.home_search_text);
  paint_shaped_hint(draw, f0, f1, ui.home_search_text.empty(), "Search with Kelvarin", 17.0f);
  // Without a list the typed text is sent as an address at once.
  if (entered && list)
    enter_with_suggestions(*list, ui.home_search_text, page.commands);
  else if (entered)
    page.commands.emplace_back(command::Navigate{ui.home_search_text});
  // Enter counts as leaving the box in the same drawing, so the list below is told that it no
  // longer has the focus.
  ui.home_search_focused = focused && !entered;
  // The same list as the address bar's, under the whole box; the remote
  // phrases follow the window's rules (never private, only when on).
  if (list)
    address_suggestions(*list, *page.window,
                        {ui.home_search_text, b0, b1, ui.home_search_focused, changed, kHomeSearchOwner, keys},
                        page.commands);
  // The button's middle lies 31 from the box's right end, which puts its 44 pixel square inside
  // the 72 kept free of the field.
  const ImVec2 gc(b1.x - 31, (b0.y + b1.y) / 2);
  const Response go = area("home-go", ImVec2(gc.x - 22, gc.y - 22), ImVec2(gc.x + 22, gc.y + 22), "Search");
  draw->AddRectFilled(go.min, go.max, go.hovered ? kAccentHovered : kAccent, 24);
  paint_icon(draw, ImVec2(go.min.x + 7, go.min.y + 7), ImVec2(go.max.x - 7, go.max.y - 7), IconKind::ArrowRight,
             kWhite);
  // The text was already written back above, so a click sends the latest edit.
  if (go.clicked) page.commands.emplace_back(command::Navigate{page.ui.home_search_text});
}

}  // namespace

// Paints in layers, each over the one before: background, header, search box, tiles, cards and
// recent visits. The blocks stand at fixed fractions of the height, so switching one off in the
// settings does not move the others.
void draw_home_page(PageContext& page, ImVec2 min, ImVec2 max, std::uint64_t blocked_requests) {
  core::Profile& profile = page.profile;
  const core::Settings& settings = profile.settings;
  // Must come before the painting, which uses the texture and size this leaves in the state.
  refresh_background(page.ui, profile);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float L = min.x, R = max.x, T = min.y, W = max.x - min.x, H = max.y - min.y, Cx = (L + R) / 2;
  paint_background(page.ui, profile, draw, min, max);

  // Header and badge.
  const float hy = T + 0.22f * H;
  // The ring's middle is 150 left of the page's centre and the words start 95 left of it, so the
  // two together look centred.
  paint_gradient_ring(draw, ImVec2(Cx - 150 - 37.5f, hy - 48), ImVec2(Cx - 150 + 37.5f, hy + 48), 0);
  paint_translated_text(draw, ImVec2(Cx - 95, hy - 10), {HAlign::Left, VAlign::Center}, "Kelvarin", 54, kInk);
  paint_translated_text(draw, ImVec2(Cx - 94, hy + 32), {HAlign::Left, VAlign::Center},
                        "Private Search. A Safer Internet.", 15, kInk);
  // The badge is measured from the right edge, 138 wide and 48 high, and keeps its distance to it
  // at any window width.
  draw->AddRectFilled(ImVec2(R - 160, T + 22), ImVec2(R - 22, T + 70), IM_COL32(245, 249, 255, 210), 16);
  paint_icon(draw, ImVec2(R - 137 - 11.5f, T + 46 - 11.5f), ImVec2(R - 137 + 11.5f, T + 46 + 11.5f), IconKind::Shield,
             kAccent);
  paint_translated_text(draw, ImVec2(R - 117, T + 46), {HAlign::Left, VAlign::Center},
                        profile.is_private ? "Private window" : "Your space", 12, kInk);

  search_box(page, draw, ImVec2(L, T + 0.42f * H), W, Cx);

  if (settings.home_show_shortcuts) {
    // The same cap of six as in home_tile_row, so tiles and spacing agree. Further shortcuts stay
    // in the settings but are not shown.
    const std::size_t n = std::min<std::size_t>(settings.shortcuts.size(), 6);
    const TileRow row = home_tile_row(W, Cx, n);
    const float ty = T + 0.57f * H;
    // Runs one step past the shortcuts: slot n is "Add shortcut". With no shortcuts it is the only
    // tile and stands at the centre.
    for (std::size_t i = 0; i <= n; ++i) {
      const float x = row.first_x + static_cast<float>(i) * row.pitch;
      const ImVec2 t0(x - 32.5f, ty - 31.5f), t1(x + 32.5f, ty + 31.5f);
      // The shortcut tiles share one id, so the slot number keeps them apart.
      ImGui::PushID(static_cast<int>(i));
      if (i == n) {
        const Response add = area("home-add-shortcut", t0, t1, "Add shortcut");
        draw->AddRectFilled(t0, t1, IM_COL32(255, 255, 255, 240), 17);
        paint_icon(draw, ImVec2(t0.x + 16, t0.y + 16), ImVec2(t1.x - 16, t1.y - 16), IconKind::Plus, kGrey);
        paint_translated_text(draw, ImVec2(x, ty + 47.5f), {HAlign::Center, VAlign::Center}, "Add shortcut", 12,
                              kWhite);
        // Only marks the editor as open; nothing is added to the settings here.
        if (add.clicked) page.ui.shortcut_editor.open = true;
      } else {
        const auto& [name, address] = settings.shortcuts[i];
        const Response tile = area("home-shortcut", t0, t1, name);
        draw->AddRectFilled(t0, t1, IM_COL32(255, 255, 255, 240), 17);
        // The letter is painted only while no icon is at hand for this address.
        if (auto icon = refresh_shortcut_icons(page.ui, profile, address)) {
          draw->AddImage(*icon, ImVec2(t0.x + 12, t0.y + 12), ImVec2(t1.x - 12, t1.y - 12));
        } else {
          const TileGlyph g = shortcut_glyph(name);
          paint_translated_text(draw, ImVec2(x, ty), {HAlign::Center, VAlign::Center}, g.glyph, 30, g.colour);
        }
        paint_formatted_text(draw, ImVec2(x, ty + 47.5f), {HAlign::Center, VAlign::Center}, "{}", {name}, 12, kWhite);
        if (tile.clicked) page.commands.emplace_back(command::Navigate{address});
      }
      ImGui::PopID();
    }
  }

  // Worked out ahead of the test because the recent visits use the same width, even when the cards
  // are switched off.
  const float cw = home_card_width(W);
  if (settings.home_show_cards) {
    const float cy = T + 0.77f * H;
    struct Card {
      std::string title, body;
      IconKind icon;
    };
    const Card cards[3] = {
        {"Your privacy", format_text("{} requests blocked", {std::to_string(blocked_requests)}), IconKind::Shield},
        {"Secure by default", "HTTPS-only browsing", IconKind::Lock},
        {"Kelvarin Search", "Search when you submit", IconKind::Search},
    };
    for (int i = 0; i < 3; ++i) {
      // The factor runs over -1, 0 and 1, which puts the middle card on the centre. With cards 250
      // wide the others stand 262 to either side.
      const float cx = Cx + static_cast<float>(i - 1) * (cw + 12);
      const float x0 = cx - cw / 2, y0 = cy - 38;
      draw->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + cw, y0 + 76), IM_COL32(248, 251, 255, 240), 14);
      draw->AddCircleFilled(ImVec2(x0 + 31, cy), 22, IM_COL32(218, 231, 255, 255), 32);
      paint_icon(draw, ImVec2(x0 + 18, cy - 13), ImVec2(x0 + 44, cy + 13), cards[i].icon, kAccent);
      paint_translated_text(draw, ImVec2(x0 + 60, y0 + 27), {HAlign::Left, VAlign::Center}, cards[i].title, 12, kInk);
      paint_translated_text(draw, ImVec2(x0 + 60, y0 + 49), {HAlign::Left, VAlign::Center}, cards[i].body, 11, kGrey);
    }
  }

  if (settings.home_show_recent) {
    const float ry = T + 0.89f * H;
    paint_translated_text(draw, ImVec2(L + 30, ry - 22), {HAlign::Left, VAlign::Center}, "Recently visited", 13,
                          kWhite);
    // If the history cannot be read, the heading stands alone: neither the boxes nor the sentence
    // for an empty history is drawn.
    if (auto rows = core::search_history(profile.database, "")) {
      if (rows->empty()) {
        paint_translated_text(draw, ImVec2(L + 30, ry + 12), {HAlign::Left, VAlign::Center},
                              profile.is_private ? "Private shell \xC2\xB7 web navigation is disabled."
                                                 : "A fresh start. Your recent sites will appear here.",
                              12, kWhite);
      }
      // At most three boxes; with an empty history the loop does not run and only the sentence
      // above is shown.
      for (std::size_t i = 0; i < std::min<std::size_t>(rows->size(), 3); ++i) {
        const core::HistoryEntry& e = (*rows)[i];
        // The boxes step by the card width plus 12 like the cards, but start 30 from the left edge
        // and are not centred.
        const float x0 = L + 30 + static_cast<float>(i) * (cw + 12);
        ImGui::PushID(static_cast<int>(i));
        const Response box = area("home-recent", ImVec2(x0, ry), ImVec2(x0 + cw, ry + 49), e.title);
        ImGui::PopID();
        draw->AddRectFilled(ImVec2(x0, ry), ImVec2(x0 + cw, ry + 49), IM_COL32(248, 251, 255, 238), 10);
        // The box shows the first 28 characters of the title, while its accessible name is the
        // full title.
        paint_translated_string(draw, ImVec2(x0 + 13, ry + 24), {HAlign::Left, VAlign::Center},
                                first_characters(e.title, 28), 12, kInk);
        if (box.clicked) page.commands.emplace_back(command::Navigate{e.url});
      }
    }
  }
  // The page owns its whole area.
  ImGui::SetCursorScreenPos(min);
  // The cursor was set freely all over the page, so it goes back to the corner and one item of the
  // full size tells the layout how much room was used.
  ImGui::Dummy(ImVec2(W, H));
}

}  // namespace kelvarin::ui
