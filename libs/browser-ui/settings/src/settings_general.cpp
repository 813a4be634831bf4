// The General category: the interface language, startup and the home page,
// and the search engine.

#include <array>
#include <cfloat>
#include <cmath>
#include <variant>

#include <imgui.h>

#include "kelvarin/base/internal_pages.h"
#include "kelvarin/base/text.h"
#include "kelvarin/search/input_resolution.h"
#include "kelvarin/text/shaping.h"
#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/foundation/segmented_choice.h"
#include "kelvarin/ui/foundation/style.h"
#include "settings_sections.h"

namespace kelvarin::ui::settings {
namespace {

// Draws the language pills, the startup rows and the search engine choice, and writes each
// accepted change straight into the settings with cx.changed set. Most rows store at once, but the
// home page is edited in a separate text and stored only after home_page_value accepts it when the
// field loses focus. Language names go through two drawing paths, shaped images for scripts that
// need them and plain font text otherwise, and measuring must take the same path as drawing.
constexpr std::string_view kLanguageTitle = "Interface language";
constexpr std::string_view kLanguageDescription =
    "The language of menus and settings. Websites and spell-check use it too after a restart.";

constexpr std::array<std::string_view, 5> kEngineLabels = {"Kelvarin", "DuckDuckGo", "Google", "Bing", "Brave Search"};
// Matched to the labels by index. The id is what the settings keep, so a label can be reworded
// freely, but both arrays must be reordered together.
constexpr std::array<std::string_view, 5> kEngineIds = {"kelvarin", "duckduckgo", "google", "bing", "brave"};

// Uses the same test and size as the drawing in language_list; a different path here would give
// pills that do not fit their names.
float native_name_width(std::string_view name) {
  if (text::needs_complex_shaping(name)) return shaped_text_image(name, 14).size.x;
  ImFont* font = ImGui::GetFont();
  return font->CalcTextSizeA(toolkit_font_size(14), FLT_MAX, 0, name.data(), name.data() + name.size()).x;
}

// Lays the pills out in rows by hand, since their widths differ. With 300 pixels and pills of 90,
// they start at 0, 96 and 192; the fourth would end at 378, so it starts the next row, 40 pixels
// down.
void language_list(SectionContext& cx) {
  std::string& language = cx.settings().language;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float left = ImGui::GetCursorScreenPos().x;
  const float right = left + ImGui::GetContentRegionAvail().x;
  float x = left, y = ImGui::GetCursorScreenPos().y;
  // The pick is stored after the loop, so all pills are compared with the same language and two
  // cannot look selected in one frame.
  std::string_view chosen;
  for (const LanguageEntry& entry : LANGUAGES) {
    const float w = native_name_width(entry.native_name) + 30;
    // The first test keeps a pill wider than the whole row on its line instead of leaving an empty
    // row above it.
    if (x > left && x + w > right) {
      x = left;
      y += 34 + 6;
    }
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    AccessState state;
    state.selected = entry.code == language;
    Response r = interactive_rect(entry.code, ImVec2(w, 34), AccessRole::PushButton, entry.english_name, state);
    ImU32 text_colour = cx.palette.text;
    if (state.selected) {
      paint_gradient_pill(dl, r.min, r.max, 0, 1);
      text_colour = kWhite;
    } else {
      const ImU32 fill = r.hovered ? cx.palette.hover : cx.palette.surface;
      dl->AddRectFilled(r.min, r.max, fill, 17);
      dl->AddRect(r.min, r.max, cx.palette.line, 17, 0, 1.0f);
    }
    const ImVec2 centre((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
    // Native names are shown as written, never translated.
    if (text::needs_complex_shaping(entry.native_name)) {
      ShapedTextImage image = shaped_text_image(entry.native_name, 14);
      // Rounded to whole pixels, because a texture drawn between pixels would look blurred.
      const ImVec2 at(std::round(centre.x - image.size.x / 2), std::round(centre.y - image.size.y / 2));
      dl->AddImage(image.texture, at, ImVec2(at.x + image.size.x, at.y + image.size.y), ImVec2(0, 0), ImVec2(1, 1),
                   text_colour);
      trace_text(entry.native_name, entry.native_name, at, ImVec2(at.x + image.size.x, at.y + image.size.y), 14,
                 text_colour);
    } else {
      ImFont* font = ImGui::GetFont();
      const float px = toolkit_font_size(14);
      const std::string_view n = entry.native_name;
      const ImVec2 sz = font->CalcTextSizeA(px, FLT_MAX, 0, n.data(), n.data() + n.size());
      const ImVec2 at(centre.x - sz.x / 2, centre.y - sz.y / 2);
      dl->AddText(font, px, at, text_colour, n.data(), n.data() + n.size());
      trace_text(n, n, at, ImVec2(at.x + sz.x, at.y + sz.y), 14, text_colour);
    }
    // The precision passes the length, as a string_view need not end in a null character.
    if (r.hovered) ImGui::SetTooltip("%.*s", static_cast<int>(entry.english_name.size()), entry.english_name.data());
    if (r.clicked && !state.selected) chosen = entry.code;
    x += w + 6;
  }
  // The pills were placed at absolute positions, so the cursor goes back to the last row and a
  // Dummy claims its height. What follows then starts below the pills, and the width stays at
  // least 1.
  ImGui::SetCursorScreenPos(ImVec2(left, y));
  ImGui::Dummy(ImVec2(std::max(right - left, 1.0f), 34));
  if (!chosen.empty()) {
    language = std::string(chosen);
    cx.changed = true;
    // The flag is raised for the language too, since websites and spell-check take it up only
    // after a restart.
    cx.ui.network_restart_pending = true;
  }
}

}  // namespace

// The note is English on purpose: it is about the catalogue being missing.
std::string_view language_note(std::string_view language) {
  // The code compared is that of the catalogue actually used. If it equals the language there is
  // nothing to explain; "en" for another language means the menus stay English, and any other code
  // means a related language stands in.
  const std::string_view c = catalogue_code_for_language(language);
  if (c == language) return {};
  if (c == "en")
    return "Menus and settings stay in English for this language for now; websites and spell-check use it.";
  return "Menus and settings use the closest available text for this language.";
}

void settings_section_language(SectionContext& cx) {
  if (!row_matches(cx.query, kLanguageTitle, kLanguageDescription)) return;
  space(6);
  label(kLanguageTitle, 14, cx.palette.text);
  label(kLanguageDescription, 12, kGrey);
  space(8);
  language_list(cx);
  // Asked after the list is drawn, so a language picked in this frame already gets its own note.
  if (std::string_view note = language_note(cx.settings().language); !note.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, kGrey);
    ImFont* font = font_for_size(11.5f);
    // Scale belongs to the shared font object, so it is saved here and put back after the text. It
    // must be set before PushFont, which works out the size at the moment of the call.
    const float before = font->Scale;
    font->Scale = toolkit_font_size(11.5f) / font->FontSize;
    ImGui::PushFont(font);
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(note.data(), note.data() + note.size());
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
    font->Scale = before;
    ImGui::PopStyleColor();
    // The rectangle is that of the last item, so no other item may be drawn between the text and
    // this call.
    trace_text(note, note, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), 11.5f, kGrey);
  }
  space(10);
  divider(cx.palette.line);
}

// A home page must be an internal page or an acceptable http(s) address.
std::optional<std::string> home_page_value(std::string_view typed) {
  const std::string t(base::trim_unicode_whitespace(typed));
  const search::ResolvedInput r = search::resolve_input(t);
  if (const auto* page = std::get_if<search::InternalPage>(&r)) {
    // An internal address with no page name is stored as the home page.
    const std::string name = page->page.empty() ? std::string("home") : page->page;
    return std::string(base::kInternalScheme) + name;
  }
  if (const auto* web = std::get_if<search::WebAddress>(&r)) {
    // Judged on the typed text, not the resolved address: a single word without a dot, or anything
    // with a space in it, is refused.
    if (t.find('.') == std::string::npos || t.find(' ') != std::string::npos) return std::nullopt;
    // A result here means the address was rejected, so the test is not negated.
    if (search::check_web_address(web->url)) return std::nullopt;
    // The parsed form is stored rather than the typing, so what the field shows afterwards can
    // differ from what was entered.
    return std::string(web->url.href());
  }
  return std::nullopt;
}

namespace {

void home_address_field(SectionContext& cx, RightToLeft& cell) {
  core::Settings& s = cx.settings();
  std::string& text = cx.ui.homepage_text;
  cell.place(chip_size("Use Kelvarin home"));
  if (chip_button(cx.palette, "Use Kelvarin home", ChipStyle::Theme)) {
    s.homepage = base::kHomeAddress;
    text = s.homepage;
    cx.changed = true;
  }
  // Empty text means the field has not been loaded yet. The settings reset clears it for this
  // reason, so that old text is not kept.
  if (text.empty()) text = s.homepage;
  // The 12 is the field's vertical padding of 6, above and below.
  const float h = ImGui::GetFontSize() + 12;
  cell.place(ImVec2(230, h));
  FieldResult f = text_field("homepage", text, {}, 230, ImVec2(10, 6), translate("Home page").view());
  // Checked only when the field is left; a half-typed address would be refused on nearly every
  // key.
  if (f.lost_focus) {
    if (std::optional<std::string> value = home_page_value(text)) {
      s.homepage = std::move(*value);
      cx.changed = true;
    } else {
      cx.profile.status = "Enter a website address for the home page.";
    }
    // Runs in both cases: an accepted address appears in its stored form, and a refused one gives
    // way to the previous home page.
    text = s.homepage;
  }
}

}  // namespace

void settings_section_startup(SectionContext& cx) {
  constexpr std::string_view t1 = "Restore the last session";
  constexpr std::string_view d1 = "Reopen the tabs you had open when Kelvarin was closed.";
  if (row_matches(cx.query, t1, d1))
    setting_row(cx.palette, t1, d1, [&](RightToLeft& cell) {
      setting_switch_cell(cell, cx.changed, cx.palette, cx.settings().restore_session, translate(t1).view());
    });
  constexpr std::string_view t2 = "Home page";
  constexpr std::string_view d2 = "Opened by the Home button.";
  if (row_matches(cx.query, t2, d2))
    setting_row(cx.palette, t2, d2, [&](RightToLeft& cell) { home_address_field(cx, cell); });
}

// Gives 2 for "google". The search skips index 0 because "kelvarin" and any unknown id both end
// there, so a setting with an unknown engine still shows a choice.
std::size_t search_engine_index(std::string_view id) {
  for (std::size_t i = 1; i < kEngineIds.size(); ++i)
    if (kEngineIds[i] == id) return i;
  return 0;
}

void settings_section_search(SectionContext& cx) {
  constexpr std::string_view t1 = "Search engine";
  constexpr std::string_view d1 = "Used for text you type in the address bar.";
  if (row_matches(cx.query, t1, d1))
    stacked_block(cx.palette, t1, d1, [&] {
      if (auto i = segmented_choice(cx.palette, kEngineLabels, search_engine_index(cx.settings().search_engine))) {
        cx.settings().search_engine = std::string(kEngineIds[*i]);
        cx.changed = true;
      }
    });
  constexpr std::string_view t2 = "Search suggestions";
  constexpr std::string_view d2 = "Show suggestions from Kelvarin while you type. Only what you type is sent.";
  if (row_matches(cx.query, t2, d2))
    setting_row(cx.palette, t2, d2, [&](RightToLeft& cell) {
      setting_switch_cell(cell, cx.changed, cx.palette, cx.settings().search_suggestions, translate(t2).view());
    });
}

}  // namespace kelvarin::ui::settings
