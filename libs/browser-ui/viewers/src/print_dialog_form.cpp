// The rows of the print form. Each row reads and writes the dialog record
// at once; nothing is applied to a printer before Print.

#include "kelvarin/ui/viewers/print_dialog_form.h"

#include <algorithm>
#include <array>
#include <string>

#include <imgui.h>

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/segmented_choice.h"

namespace kelvarin::ui {
namespace {

// Left inset of the rows that have no label. The empty-list note also takes it off the column
// width, so that its placeholder ends at the column's edge.
constexpr float kIndent = 116;
constexpr ImU32 kNote = IM_COL32(94, 111, 150, 255);

// Keeps at most `chars` code points of UTF-8 text. The lead byte gives the step: one byte below
// 0x80, two below 0xE0, three below 0xF0, otherwise four. For "né!" cut to 2, i goes 0, 1, 3, and
// three bytes are kept, so the é stays whole.
std::string cut(const std::string& text, std::size_t chars) {
  std::size_t n = 0, i = 0;
  while (i < text.size() && n < chars) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++n;
  }
  // A sequence broken off at the end of the text can carry i past the size, hence the clamp.
  return text.substr(0, std::min(i, text.size()));
}

// Text painted on the draw list takes no room in the layout, so the Dummy reserves a 110 by 34
// cell for it. SameLine then leaves the cursor at the cell's right edge, and the next widget
// submitted becomes the row's field.
void row_label(const ThemeColors& p, std::string_view name) {
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(110, 34));
  paint_translated_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + 17), {HAlign::Left, VAlign::Center}, name, 13,
                        p.text);
  ImGui::SameLine(0, 0);
}

void indent() {
  ImGui::Dummy(ImVec2(kIndent, 1));
  ImGui::SameLine(0, 0);
}

// Lets callers pass a braced list of labels, which needs N spelled out. Callers take a returned
// value as the index just picked, and leave the setting alone when nothing comes back.
template <std::size_t N>
std::optional<std::size_t> choice(const ThemeColors& p, const std::array<std::string_view, N>& labels,
                                  std::size_t selected) {
  return segmented_choice(p, std::span<const std::string_view>(labels.data(), N), selected);
}

void destination_row(const ThemeColors& p, PrintDialog& d) {
  row_label(p, "Destination");
  // The PDF test has to come first: the entry after the last printer has the index
  // printers.size(), which names no element of the vector.
  std::string shown = save_as_pdf_chosen(d) ? std::string("Save as PDF") : cut(d.printers[d.printer_index].name, 34);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The id and the position are taken before BeginCombo. Once the list is open the popup is the
  // current window, and both would come out differently there.
  const ImGuiID combo = ImGui::GetID("##destination");
  ImGui::SetNextItemWidth(230);
  const bool open = ImGui::BeginCombo("##destination", shown.c_str());
  describe_control(combo, AccessRole::PushButton, "Destination", {.checked = open}, at,
                   ImVec2(at.x + 230, at.y + ImGui::GetFrameHeight()));
  if (open) {
    // Runs one past the printers: with two of them, indices 0 and 1 are printers and 2 is "Save as
    // PDF".
    for (std::size_t i = 0; i <= d.printers.size(); ++i) {
      std::string entry = i == d.printers.size()     ? std::string("Save as PDF")
                          : d.printers[i].is_default ? d.printers[i].name + " (default)"
                                                     : d.printers[i].name;
      // The index keeps the ids apart when two printers have the same name.
      ImGui::PushID(static_cast<int>(i));
      const bool chosen = ImGui::Selectable(entry.c_str(), i == d.printer_index);
      // The describing call stands left of || so that it runs for every entry in every pass, also
      // for the one just clicked. A true result from it selects the printer as a click does.
      if (describe_last_item(AccessRole::ListItem, entry, {.selected = i == d.printer_index}) || chosen)
        select_printer(d, i);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

void printer_list_buttons(const ThemeColors& p, PrintDialog& d, std::vector<PrintDialogAction>& actions) {
  indent();
  if (chip_button(p, "Refresh", ChipStyle::Theme)) refresh_printers(d);
  ImGui::SameLine(0, 6);
  // The button stands left of && so that it is drawn without a backend too; a press then does
  // nothing. The address goes to the caller as an action and is not opened here.
  if (chip_button(p, "Add printer…", ChipStyle::Theme) && d.backend)
    actions.push_back(OpenPrinterPage{d.backend->add_printer_address()});
  if (!d.printers_listed) {
    ImGui::SameLine(0, 8);
    ImGui::AlignTextToFramePadding();
    paint_translated_text(ImGui::GetWindowDrawList(),
                          ImVec2(ImGui::GetCursorScreenPos().x, ImGui::GetCursorScreenPos().y + 14),
                          {HAlign::Left, VAlign::Center}, "Looking for printers…", 11.5f, kNote);
    // Ends the line that SameLine kept open, because the painted note is no layout item.
    ImGui::NewLine();
  }
}

void pages_row(const ThemeColors& p, PrintDialog& d) {
  row_label(p, "Pages");
  // Only the flag changes here, so a typed range stays in settings.pages while "All" is chosen and
  // is back when "Custom" is picked again.
  if (auto c = choice<2>(p, {"All", "Custom"}, d.all_pages ? 0 : 1)) d.all_pages = *c == 0;
  if (!d.all_pages) {
    ImGui::SameLine(0, 8);
    ImGui::SetNextItemWidth(110);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 7));
    char buffer[256] = {};
    // Copying at most 255 bytes leaves the last zero of the cleared buffer as terminator. The text
    // is written back only on an edit, so showing a longer one does not shorten it.
    std::copy_n(d.settings.pages.data(), std::min<std::size_t>(d.settings.pages.size(), 255), buffer);
    if (ImGui::InputTextWithHint("##pages", "e.g. 1-3, 5", buffer, sizeof buffer)) d.settings.pages = buffer;
    ImGui::PopStyleVar();
  }
}

void copies_row(const ThemeColors& p, PrintDialog& d) {
  row_label(p, "Copies");
  // The buttons and the drag field work on a signed copy, which may leave the range for a moment.
  // The clamp at the end brings it back before the narrowing cast: minus at 1 gives 0, stored as
  // 1, and plus at 99 gives 100, stored as 99.
  int copies = d.settings.copies;
  if (chip_button(p, "−", ChipStyle::Theme)) --copies;
  ImGui::SameLine(0, 6);
  ImGui::SetNextItemWidth(60);
  ImGui::DragInt("##copies", &copies, 0.25f, 1, 99, "%d", ImGuiSliderFlags_AlwaysClamp);
  ImGui::SameLine(0, 6);
  if (chip_button(p, "+", ChipStyle::Theme)) ++copies;
  d.settings.copies = static_cast<std::uint16_t>(std::clamp(copies, 1, 99));
}

// Draws two labelled millimetre fields on one indented line. `ia` and `ib` are indices into
// custom_margins, which the calls below use in the order top 0, right 1, bottom 2, left 3.
void margin_fields_row(const ThemeColors&, PrintDialog& d, std::string_view a, int ia, std::string_view b, int ib) {
  indent();
  for (auto [name, index] : {std::pair{a, ia}, std::pair{b, ib}}) {
    ImVec2 at = ImGui::GetCursorScreenPos();
    float w = translated_text_width(name, 12) + 6;
    ImGui::Dummy(ImVec2(w, 28));
    paint_translated_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + 14), {HAlign::Left, VAlign::Center}, name, 12,
                          kNote);
    ImGui::SameLine(0, 0);
    ImGui::SetNextItemWidth(80);
    // The fields share the label "##margin"; without the index in the id stack ImGui would take
    // them for one widget.
    ImGui::PushID(index);
    ImGui::DragFloat("##margin", &d.settings.custom_margins[index], 0.4f, 0, 60, "%.1f mm",
                     ImGuiSliderFlags_AlwaysClamp);
    ImGui::PopID();
    ImGui::SameLine(0, 8);
  }
  ImGui::NewLine();
}

}  // namespace

// A dialog 800 wide leaves 756 for the form, or 412 when `wide` holds back a further 344.
float print_form_width(float dialog_width, bool wide) { return dialog_width - (wide ? 330 + 14 : 0) - 44; }

// Draws the rows from top to bottom, each changing the record at once, so a row already follows
// what was picked above it in the same pass. With "Save as PDF" chosen, the rows after "Pages" are
// left out.
void print_dialog_form(float column_width, const ThemeColors& p, PrintDialog& d,
                       std::vector<PrintDialogAction>& actions) {
  ImGui::BeginGroup();
  ImGui::PushItemWidth(column_width);
  ImGui::Dummy(ImVec2(column_width, 6));
  destination_row(p, d);
  printer_list_buttons(p, d, actions);
  // The list is empty before listing has finished as well; the flag keeps this note from showing
  // beside "Looking for printers…".
  if (d.printers_listed && d.printers.empty()) {
    ImGui::Dummy(ImVec2(1, 4));
    indent();
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(column_width - kIndent, 16));
    paint_translated_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + 8), {HAlign::Left, VAlign::Center},
                          "No printers found. Add one, or save as PDF.", 11.5f, kNote);
  }
  ImGui::Dummy(ImVec2(1, 6));
  pages_row(p, d);
  if (!save_as_pdf_chosen(d)) {
    ImGui::Dummy(ImVec2(1, 6));
    copies_row(p, d);
    ImGui::Dummy(ImVec2(1, 6));
    row_label(p, "Layout");
    if (auto c = choice<3>(p, {"Auto", "Portrait", "Landscape"}, d.layout_choice)) {
      d.layout_choice = static_cast<std::uint8_t>(*c);
      // The segment order differs from the stored codes: Auto stores 2, Portrait 0 and Landscape
      // 1. layout_choice keeps the segment index for drawing.
      d.settings.orientation = std::array<std::uint8_t, 3>{2, 0, 1}[*c];
    }
    ImGui::Dummy(ImVec2(1, 6));
    row_label(p, "Colour");
    if (d.caps.colour_capable) {
      // Segment and stored value run opposite ways: segment 0 stores 1 for colour, segment 1
      // stores 0.
      if (auto c = choice<2>(p, {"Colour", "Black & white"}, d.settings.colour == 1 ? 0 : 1))
        d.settings.colour = *c == 0 ? 1 : 0;
    } else if (choice<1>(p, {"Black & white"}, 0)) {
      d.settings.colour = 0;
    }
    if (!d.caps.papers.empty()) {
      ImGui::Dummy(ImVec2(1, 6));
      row_label(p, "Paper size");
      std::string shown = "Printer default";
      if (!d.default_paper)
        for (const auto& paper : d.caps.papers)
          if (d.settings.paper && paper.paper_code == *d.settings.paper) shown = cut(paper.name, 30);
      ImGui::SetNextItemWidth(230);
      if (ImGui::BeginCombo("##paper", shown.c_str())) {
        // default_paper and settings.paper change together: the default clears the code, and
        // picking a paper clears the flag and sets the code.
        if (ImGui::Selectable("Printer default", d.default_paper)) {
          d.default_paper = true;
          d.settings.paper.reset();
        }
        for (const auto& paper : d.caps.papers) {
          ImGui::PushID(paper.paper_code);
          if (ImGui::Selectable(paper.name.c_str(), !d.default_paper && d.settings.paper == paper.paper_code)) {
            d.default_paper = false;
            d.settings.paper = paper.paper_code;
          }
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
    }
    if (d.caps.two_sided_capable) {
      ImGui::Dummy(ImVec2(1, 6));
      row_label(p, "Two-sided");
      if (auto c = choice<3>(p, {"Off", "Long edge", "Short edge"}, d.settings.two_sided))
        d.settings.two_sided = static_cast<std::uint8_t>(*c);
    }
    ImGui::Dummy(ImVec2(1, 6));
    row_label(p, "Scale");
    if (auto c = choice<2>(p, {"Fit to paper", "Actual size"}, d.settings.scale))
      d.settings.scale = static_cast<std::uint8_t>(*c);
    ImGui::Dummy(ImVec2(1, 6));
    row_label(p, "Margins");
    if (auto c = choice<3>(p, {"Default", "None", "Custom"}, d.settings.margins))
      d.settings.margins = static_cast<std::uint8_t>(*c);
    // Tested after the choice has been stored, so the four fields appear in the same pass in which
    // "Custom" is picked.
    if (d.settings.margins == 2) {
      margin_fields_row(p, d, "Top", 0, "Bottom", 2);
      margin_fields_row(p, d, "Left", 3, "Right", 1);
    }
    ImGui::Dummy(ImVec2(1, 8));
    indent();
    // CUPS has no driver dialog: the printer's own page on the scheduler's
    // web interface takes its place.
    if (chip_button(p, "Printer settings…", ChipStyle::Theme) && d.backend)
      actions.push_back(OpenPrinterPage{d.backend->printer_settings_address(d.settings.printer)});
  }
  ImGui::PopItemWidth();
  ImGui::EndGroup();
}

// Message and job are independent, and both can show at once. Colour alone tells a good message
// from a bad one.
void print_dialog_status(PrintDialog& d) {
  if (d.message) {
    ImGui::Dummy(ImVec2(1, 8));
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(1, 18));
    paint_translated_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + 9), {HAlign::Left, VAlign::Center},
                          *d.message, 12.5f, d.message_ok ? IM_COL32(22, 140, 80, 255) : IM_COL32(214, 36, 36, 255));
  }
  if (d.job) {
    ImGui::Dummy(ImVec2(1, 8));
    std::uint32_t done = d.job->pages_done->load(), total = d.job->total_pages->load();
    // A total of 0 gives an empty bar instead of a division by zero, and the cap holds it at full
    // if more pages are counted than announced. 3 of 12 gives 0.25.
    float fraction = total == 0 ? 0.0f : std::min(1.0f, static_cast<float>(done) / static_cast<float>(total));
    std::string text = "Printing " + std::to_string(done) + " of " + std::to_string(total) + "…";
    ImGui::ProgressBar(fraction, ImVec2(-1, 0), text.c_str());
  }
}

void print_dialog_buttons(const ThemeColors& p, PrintDialog& d, std::optional<std::string>& remembered_printer,
                          std::vector<PrintDialogAction>& actions) {
  ImGui::Dummy(ImVec2(1, 14));
  float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  float y = ImGui::GetCursorScreenPos().y;
  // While a job exists, cancelling is the one button offered. It just raises a flag for the job to
  // notice; the job stays in the record and the row stays as it is.
  if (d.job) {
    float w = translated_text_width("Cancel printing", 12.5f) + 26;
    ImGui::SetCursorScreenPos(ImVec2(right - w, y + 3));
    if (chip_button(p, "Cancel printing", ChipStyle::Danger)) d.job->cancel_requested->store(true);
    return;
  }
  std::string_view primary = save_as_pdf_chosen(d) ? "Save" : "Print";
  float pw = translated_text_width(primary, 13) + 38;
  float cw = translated_text_width("Close", 12.5f) + 26;
  // Laid from the right edge: with right at 500, a primary button 80 wide starts at 420 and a
  // Close chip 60 wide at 500 - 80 - 8 - 60 = 352.
  ImGui::SetCursorScreenPos(ImVec2(right - pw, y));
  bool pressed = gradient_button(primary);
  ImGui::SetCursorScreenPos(ImVec2(right - pw - 8 - cw, y + 3));
  if (chip_button(p, "Close", ChipStyle::Theme)) d.close_requested = true;
  // Acted on after both buttons are drawn. Saving yields an action for the caller, while printing
  // starts from here and is handed the remembered printer.
  if (pressed) {
    if (save_as_pdf_chosen(d))
      actions.push_back(press_save(d));
    else
      press_print(d, remembered_printer);
  }
}

}  // namespace kelvarin::ui
