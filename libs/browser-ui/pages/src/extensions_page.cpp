// The extensions page: the intro, the restart banner, the installed
// extensions with their switches, the ones found in other browsers, and
// loading an unpacked folder. Reads the application's lists in PagesState and
// acts only by ExtensionAction.
#include <algorithm>

#include <imgui_internal.h>

#include "kelvarin/base/text.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/pages/extensions_page.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/pages/internal_page.h"

namespace kelvarin::ui {
namespace {

// The sentence of an extension the engine does not run.
constexpr ImU32 kNotRunningText = IM_COL32(196, 43, 28, 255);

// A sentence a screen reader reads too: an outcome or a refusal.
void spoken_label(const std::string& text, float size, ImU32 colour) {
  // The label is drawn first because its response rectangle is what describe_control reports as
  // the sentence's place on screen.
  const Response r = translated_label({text, size, colour});
  // A label has no widget id of its own, so one is hashed from the sentence, under the ID stack in
  // force at the call. A changed sentence therefore gets a new id.
  describe_control(ImGui::GetID(text.data(), text.data() + text.size()), AccessRole::Label, text, {}, r.min, r.max);
}

}  // namespace

// Builds the grey line under a found extension's name. A browser label "Chrome" and version "1.4"
// give "Chrome · version 1.4"; with big_rule_sets set, the block list note follows after another
// dot.
std::string found_extension_detail(const ui::FoundExtension& found) {
  return format_text(
      "{} \xC2\xB7 version {}{}",
      {found.browser_label, found.version, found.big_rule_sets ? " \xC2\xB7 large block lists, slow to start" : ""});
}

// Picks the colour by a case-sensitive search for the exact words "every website". A warning
// worded in another way falls through to the muted colour, so this test and the wording of the
// warnings have to change together.
ImU32 permission_warning_colour(std::string_view warning) {
  return warning.find("every website") != std::string_view::npos ? kAmber : kMutedText;
}

// True once one entry can be imported and is not yet installed. An empty list gives false, as does
// one where the remaining entries all fail the importable test, and the page then leaves out
// "Import all".
bool import_all_shown(const std::vector<ui::FoundExtension>& found) {
  return std::any_of(found.begin(), found.end(),
                     [](const ui::FoundExtension& f) { return f.importable && !f.installed; });
}

}  // namespace kelvarin::ui

namespace kelvarin::ui {
namespace {

using namespace ui;
namespace ea = extension_action;

// A chip placed from the row's right edge; returns whether it was clicked.
bool right_chip(const PagePalette& palette, float right_edge, float y, std::string_view label, ChipStyle style) {
  // The 26 is the room beside the text that the chip's width is reckoned with. With a right edge
  // of 500 and a label 60 wide, the chip starts at 500 - 86 = 414. The page repeats this sum for
  // "Scan again" to place the chip beside it, so both must keep the same size and padding.
  ImGui::SetCursorPos(ImVec2(right_edge - (translated_text_width(label, 12.5f) + 26), y));
  return chip_button(palette, label, style);
}

// Lays out the left part of a row: a 44 pixel picture or letter, then name, detail and description
// in a column beside it. Both row functions call it first and then move the cursor back up to
// place their controls. The key selects the icon texture; inner is the usable width of the card.
void icon_tile(PagesState& ui, const std::string& key, const std::string& name, const std::string& detail,
               const std::string& description, float inner) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Draw list calls do not move the layout cursor, so this empty item reserves the square and its
  // rectangle says where to paint.
  ImGui::Dummy(ImVec2(44, 44));
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  // With no texture under this key, the accent circle with a letter takes its place, so the row
  // keeps its shape whether or not an icon is there.
  if (auto it = ui.extension_icon_ids.find(key); it != ui.extension_icon_ids.end()) {
    draw->AddImage(it->second, ImVec2(a.x + 4, a.y + 4), ImVec2(b.x - 4, b.y - 4));
  } else {
    const ImVec2 c((a.x + b.x) / 2, (a.y + b.y) / 2);
    draw->AddCircleFilled(c, 20, kAccent, 32);
    // An empty name has no first letter to take, so "E" is shown.
    const std::string letter = name.empty() ? std::string("E") : first_letter_upper(name);
    paint_translated_string(draw, c, {HAlign::Center, VAlign::Center}, letter, 18, kWhite);
  }
  ImGui::SameLine(0, 8);
  // What is left after the icon (44), the gap (8) and 190 kept free for the controls at the right.
  // An inner width of 600 gives 358; one of 300 would give 58 and is raised to 160.
  const float column = std::max(160.0f, inner - 44 - 8 - 190);
  // The group makes the text lines one item beside the icon, so the cursor afterwards lies below
  // the taller of the two.
  ImGui::BeginGroup();
  // The wrap position is measured in window coordinates, not as a width, hence the cursor's X is
  // added.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + column);
  // The page's own text colour (light on the dark palette); the theme's
  // plain text colour is the grey of secondary lines there.
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  // With a catalogue active the name goes through translated_label; otherwise it is painted
  // directly and cut with an ellipsis at the column's edge.
  if (catalogue_active()) {
    translated_label({name, 14.5f, text});
  } else {
    // English: extension data as given, on one line.
    ImGui::PushStyleColor(ImGuiCol_Text, text);
    ImGui::PushFont(font_for_size(14.5f));
    // This call only paints, with the pushed font and text colour, at the screen position it is
    // given. It leaves the layout cursor where it was.
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(),
                              ImVec2(ImGui::GetCursorScreenPos().x + column, ImGui::GetCursorScreenPos().y + 22),
                              ImGui::GetCursorScreenPos().x + column, ImGui::GetCursorScreenPos().x + column,
                              name.c_str(), name.c_str() + name.size(), nullptr);
    // Reserves the line just painted; without it the detail line would be drawn over the name.
    ImGui::Dummy(ImVec2(column, ImGui::GetFontSize()));
    ImGui::PopFont();
    ImGui::PopStyleColor();
  }
  translated_label({detail, 11.5f, kMutedText});
  if (!description.empty()) {
    if (catalogue_active()) {
      translated_label({description, 12.0f, kMutedText});
    } else {
      // The same ellipsis painting as for the name, but in the muted colour and in whatever font
      // is current, since no font is pushed here.
      ImGui::PushStyleColor(ImGuiCol_Text, kMutedText);
      ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(),
                                ImVec2(ImGui::GetCursorScreenPos().x + column, ImGui::GetCursorScreenPos().y + 18),
                                ImGui::GetCursorScreenPos().x + column, ImGui::GetCursorScreenPos().x + column,
                                description.c_str(), description.c_str() + description.size(), nullptr);
      ImGui::Dummy(ImVec2(column, ImGui::GetFontSize()));
      ImGui::PopStyleColor();
    }
  }
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
}

// Works in three passes over one card: the tile at the left, then the switch and "Remove" back at
// the top right, then the notes below both. Nothing is changed directly; a click only queues a
// command.
void installed_row(PageContext& page, const PagePalette& palette, const InstalledExtension& ext, float inner) {
  // Kept before the tile moves the cursor, because the controls are placed from the row's own
  // corner.
  const float left = ImGui::GetCursorPosX(), top = ImGui::GetCursorPosY();
  icon_tile(page.ui, ext.id, ext.name, format_text("Version {}", {ext.version}), ext.description, inner);
  const float after = ImGui::GetCursorPosY();
  // The "Remove" label is the same in each row, so the extension's id is pushed to keep the widget
  // ids apart.
  ImGui::PushID(ext.id.c_str());
  // The row is const, so the switch works on a copy and the wanted state travels in the command.
  // The listed state changes only when the list itself does.
  bool enabled = ext.enabled;
  ImGui::SetCursorPos(ImVec2(left + inner - 44, top + 10));
  // One the engine does not run is not shown as on: it has its sentence
  // below instead of a switch, and can be removed.
  if (!ext.not_running && toggle_switch(palette.line, enabled, ext.name))
    page.commands.emplace_back(command::Extension{ea::SetExtensionEnabled{ext.id, enabled}});
  // The chip ends 8 pixels left of the 44 reserved for the switch, also when no switch is drawn,
  // so the chips line up from card to card.
  if (right_chip(palette, left + inner - 44 - 8, top + 8, "Remove", ChipStyle::Danger))
    page.commands.emplace_back(command::Extension{ea::RemoveExtension{ext.id}});
  ImGui::PopID();
  // Goes back to the left edge below the text or the icon, whichever reaches lower, so the notes
  // do not run into the controls' line.
  ImGui::SetCursorPos(ImVec2(left, std::max(after, top + 44)));
  if (ext.not_running) spoken_label(*ext.not_running, 12.0f, kNotRunningText);
  if (ext.big_rule_sets)
    translated_label(
        {"\xE2\x80\xA2 Large block lists: Kelvarin can take up to a minute to start, and pages may load slowly "
         "meanwhile.",
         11.5f, kAmber});
  for (const std::string& w : ext.permission_warnings)
    translated_label({format_text("\xE2\x80\xA2 {}", {w}), 11.5f, permission_warning_colour(w)});
}

// Like installed_row, but the right side shows one of three states. The installed test comes
// first, so an extension that is already there reads "Imported" whatever its importable flag says.
void found_row(PageContext& page, const PagePalette& palette, const FoundExtension& found, float inner) {
  const float left = ImGui::GetCursorPosX(), top = ImGui::GetCursorPosY();
  // The "c:" prefix keeps a found extension's icon under another key than the installed one with
  // the same id, as both live in one map.
  icon_tile(page.ui, "c:" + found.id, found.name, found_extension_detail(found), found.description, inner);
  const float after = ImGui::GetCursorPosY();
  ImGui::PushID(found.id.c_str());
  if (found.installed) {
    // The width is measured at the size the label is drawn with, so that its end meets the right
    // edge of the card.
    const float w = translated_text_width("Imported", 12);
    ImGui::SetCursorPos(ImVec2(left + inner - w, top + 12));
    translated_label({"Imported", 12.0f, kGreen}, true);
  } else if (found.importable) {
    if (right_chip(palette, left + inner, top + 8, "Import", ChipStyle::Accent))
      page.commands.emplace_back(command::Extension{ea::ImportExtension{found.id}});
  } else {
    const float w = translated_text_width("Needs Manifest V3", 12);
    ImGui::SetCursorPos(ImVec2(left + inner - w, top + 12));
    translated_label({"Needs Manifest V3", 12.0f, kMutedText}, true);
  }
  ImGui::PopID();
  ImGui::SetCursorPos(ImVec2(left, std::max(after, top + 44)));
}

}  // namespace

// Draws the page from top to bottom and queues a command for each click. Text colour is pushed for
// the whole page and popped on the last line, so an early return added in between would leave the
// style stack unbalanced.
void draw_extensions_page(PageContext& page) {
  PagesState& ui = page.ui;
  const PagePalette palette = page_palette(page.profile.settings.dark_mode);
  ImGui::PushStyleColor(ImGuiCol_Text, palette.text);
  // The flag is set together with the first request; the page is drawn again and again, and
  // without it each drawing would queue another scan. The "Scan again" chip does not look at the
  // flag.
  if (!ui.extensions_scan_requested) {
    ui.extensions_scan_requested = true;
    page.commands.emplace_back(command::Extension{ea::ScanOtherBrowsers{}});
  }
  translated_label(
      {"Extensions from Chrome and other Chromium browsers run here too. Only Manifest V3 extensions work "
       "in this version of Chromium.",
       12.5f, kMutedText});
  ImGui::Dummy(ImVec2(0, 12));
  if (ui.extensions_restart_needed) {
    ui::page_card(
        page.width, IM_COL32(255, 244, 224, 255), IM_COL32(244, 208, 150, 255), 14, ImVec2(14, 10), [&](float inner) {
          const float left = ImGui::GetCursorPosX(), top = ImGui::GetCursorPosY();
          // The sentence sits 5 pixels below the top of the chip so that the two look centred on
          // one line.
          ImGui::SetCursorPosY(top + 5);
          translated_label({"Restart Kelvarin to apply your extension changes.", kBodySize, IM_COL32(120, 76, 0, 255)},
                           true);
          if (right_chip(palette, left + inner, top, "Restart now", ChipStyle::Accent))
            page.commands.emplace_back(command::Extension{ea::RestartForExtensions{}});
          // Fixes the content height at 28, whichever of the label and the chip was drawn last.
          ImGui::SetCursorPos(ImVec2(left, top + 28));
        });
    ImGui::Dummy(ImVec2(0, 12));
  }
  // The message stays for as long as the text is not empty; this page never clears it.
  if (!ui.extension_message.empty()) {
    spoken_label(ui.extension_message, 12.5f, kAccent);
    ImGui::Dummy(ImVec2(0, 8));
  }
  translated_label({"Installed", 17.0f, palette.text});
  ImGui::Dummy(ImVec2(0, 6));
  if (ui.installed_extensions.empty()) {
    translated_label({"No extensions yet. Import some below.", kBodySize, kMutedText});
  } else {
    // Puts the gap of 8 between cards only, not before the first one.
    bool first = true;
    for (const InstalledExtension& ext : ui.installed_extensions) {
      if (!first) ImGui::Dummy(ImVec2(0, 8));
      first = false;
      ui::page_card(page.width, palette.surface, palette.line, 16, ImVec2(14, 14),
                    [&](float inner) { installed_row(page, palette, ext, inner); });
    }
  }
  ImGui::Dummy(ImVec2(0, 16));
  {
    const float left = ImGui::GetCursorPosX(), top = ImGui::GetCursorPosY();
    translated_label({"Import from other browsers", 17.0f, palette.text}, true);
    // The same sum as in right_chip. For a label 62 wide it gives 88, so "Import all" ends 88 + 8
    // = 96 pixels from the right edge.
    const float scan_w = translated_text_width("Scan again", 12.5f) + 26;
    if (right_chip(palette, left + page.width, top, "Scan again", ChipStyle::Theme))
      page.commands.emplace_back(command::Extension{ea::ScanOtherBrowsers{}});
    // The test for something to import stands first: the chip is drawn by the second operand, so
    // it appears only when the first is true.
    if (import_all_shown(ui.found_extensions_view) &&
        right_chip(palette, left + page.width - scan_w - 8, top, "Import all", ChipStyle::Accent))
      page.commands.emplace_back(command::Extension{ea::ImportAllExtensions{}});
    // Both chips moved the cursor to the right, so it is set back to the left edge under a row 28
    // high.
    ImGui::SetCursorPos(ImVec2(left, top + 28));
  }
  ImGui::Dummy(ImVec2(0, 6));
  if (ui.found_extensions_view.empty()) {
    translated_label({"No extensions were found in Chrome, Edge, Brave, Chromium or Vivaldi.", kBodySize, kMutedText});
  } else {
    bool first = true;
    for (const FoundExtension& found : ui.found_extensions_view) {
      if (!first) ImGui::Dummy(ImVec2(0, 8));
      first = false;
      ui::page_card(page.width, palette.subtle, palette.line, 16, ImVec2(12, 12),
                    [&](float inner) { found_row(page, palette, found, inner); });
    }
  }
  ImGui::Dummy(ImVec2(0, 16));
  translated_label({"Load from a folder", 17.0f, palette.text});
  ImGui::Dummy(ImVec2(0, 4));
  translated_label({"Choose an unpacked extension folder (it contains manifest.json).", 12.0f, kMutedText});
  ImGui::Dummy(ImVec2(0, 6));
  char buffer[4096];
  // One byte is kept for the terminator, so at most 4095 bytes of the path reach the field.
  const std::size_t n = std::min(ui.extension_folder_text.size(), sizeof buffer - 1);
  ui.extension_folder_text.copy(buffer, n);
  // std::string::copy writes no terminator, and the input field needs one.
  buffer[n] = '\0';
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 6));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, palette.subtle);
  // Leaves 120 for the button and the gap where it can: a page width of 500 gives 380, 700 stops
  // at 560, and 250 is raised to 200.
  ImGui::SetNextItemWidth(std::clamp(page.width - 120, 200.0f, 560.0f));
  ImGui::InputTextWithHint("##extension-folder", "/path/to/extension", buffer, sizeof buffer);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  // The buffer lives for one drawing only, so an edit has to be written back here, before the text
  // is described and before "Load" reads it.
  if (ui.extension_folder_text != buffer) ui.extension_folder_text = buffer;
  describe_text_field("Choose an unpacked extension folder (it contains manifest.json).", ui.extension_folder_text);
  ImGui::SameLine(0, 8);
  if (chip_button(palette, "Load", ChipStyle::Accent)) {
    // Blanks around a pasted path are dropped. If nothing remains, the click does nothing and the
    // field keeps its text; otherwise the field is emptied as soon as the command is queued.
    const std::string folder(base::trim_ascii_whitespace(ui.extension_folder_text));
    if (!folder.empty()) {
      page.commands.emplace_back(command::Extension{ea::LoadUnpackedExtension{folder}});
      ui.extension_folder_text.clear();
    }
  }
  ImGui::PopStyleColor();
}

}  // namespace kelvarin::ui
