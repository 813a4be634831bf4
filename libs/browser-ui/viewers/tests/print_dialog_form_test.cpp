/*
 * Draws the print dialog's form and its button row in a headless UI and judges them from outside.
 * The form is measured by the height it takes up, so a row that appears or goes shows as a taller
 * or shorter form. The button row is clicked, and the action it queues and the close flag it sets
 * are read back.
 */
#include "kelvarin/ui/viewers/print_dialog_form.h"

#include <gtest/gtest.h>

#include "support/headless.h"

namespace kelvarin::ui {
namespace {

using testing::click_at;
using testing::Headless;

// An index equal to the number of printers means "Save as PDF": index 1 with one printer, or index
// 0 with none.
PrintDialog dialog_with(std::vector<print::PrinterInfo> printers, std::size_t index) {
  PrintDialog d;
  d.title = "Report: Q3";
  d.pdf_path = "/tmp/kelvarin-print-0/report.pdf";
  d.printers = std::move(printers);
  d.printers_listed = true;
  d.printer_index = index;
  d.caps = {{{"A4", 210, 297, 1, "iso_a4_210x297mm", {}}}, 9, true, true, 600, 1};
  return d;
}

float form_height(Headless& ui, PrintDialog& d) {
  float h = 0;
  std::vector<PrintDialogAction> actions;
  ui.frame([&] {
    print_dialog_form(500, theme_colors(false), d, actions);
    // Has to follow the form at once, since ImGui reports the size of the last item submitted.
    h = ImGui::GetItemRectSize().y;
  });
  return h;
}

TEST(PrintForm, RowsFollowTheDestinationAndWhatThePrinterCanDo) {
  Headless ui(ImVec2(900, 900));
  PrintDialog printer = dialog_with({{"Office", true}}, 0);
  PrintDialog pdf = dialog_with({{"Office", true}}, 1);
  PrintDialog none = dialog_with({}, 0);
  float full = form_height(ui, printer);
  // Save as PDF: destination, its buttons and Pages only; no printers adds the note.
  EXPECT_LT(form_height(ui, pdf), full / 2);
  EXPECT_GT(form_height(ui, none), form_height(ui, pdf));
  // A printer without papers or two-sided printing loses those rows; Custom margins add two.
  printer.caps.papers.clear();
  printer.caps.two_sided_capable = false;
  float fewer = form_height(ui, printer);
  EXPECT_LT(fewer, full);
  printer.settings.margins = 2;
  EXPECT_GT(form_height(ui, printer), fewer);
}

TEST(PrintForm, SaveButtonPushesTheCopyAndCloses) {
  Headless ui(ImVec2(900, 600));
  PrintDialog d = dialog_with({}, 0);
  std::optional<std::string> remembered;
  std::vector<PrintDialogAction> actions;
  float right = 0, y = 0;
  auto draw = [&] {
    y = ImGui::GetCursorScreenPos().y + 14;
    right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    print_dialog_buttons(theme_colors(false), d, remembered, actions);
  };
  ui.frame(draw);
  // The first frame fills in right and y, which this click position needs. The idle frames after
  // it show that one click queues one action.
  ui.frame(draw, click_at(ImVec2(right - 10, y + 17)));
  for (int i = 0; i < 3; ++i) ui.frame(draw);
  ASSERT_EQ(actions.size(), 1u);
  auto* save = std::get_if<SavePrintedPdf>(&actions[0]);
  ASSERT_TRUE(save);
  EXPECT_EQ(save->file_name, "Report Q3.pdf");
  EXPECT_EQ(save->source_path, "/tmp/kelvarin-print-0/report.pdf");
  EXPECT_TRUE(d.close_requested);
}

}  // namespace
}  // namespace kelvarin::ui
