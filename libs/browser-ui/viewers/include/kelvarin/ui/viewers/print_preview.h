#pragma once
// The print dialog's preview: the link to its preview worker, the geometry
// of the chosen paper with the page placed on it as the job will place it,
// the drawn box with its page stepper, and the header's badge. UI thread
// only; the worker is reached through its two channels.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "kelvarin/pdf/channel.h"
#include "kelvarin/pdf/worker.h"
#include "kelvarin/print/print_job.h"
#include "kelvarin/print/print_settings.h"
#include "kelvarin/ui/foundation/widgets.h"

namespace kelvarin::ui {

// The dialog's end of its preview worker and what came back from it.
struct PrintPreviewLink {
  pdf::Sender<pdf::PdfRequest> requests;
  pdf::Receiver<pdf::PdfReply> replies;
  std::optional<std::size_t> pending_render;  // a render asked for, not yet answered
  std::optional<std::size_t> shown_page;      // the page `texture` shows
  ImTextureID texture = nullptr;
  std::optional<std::string> error;
};

// Rectangles in millimetres on the paper, origin at its top-left corner.
struct MmRect {
  float left = 0, top = 0, width = 0, height = 0;
};

struct PreviewGeometry {
  float paper_width = 210, paper_height = 297;  // mm, as the paper lies
  MmRect printable;                             // the paper less its margins
  MmRect content;                               // where the page picture goes
  bool turned = false;                          // the page is turned a quarter
};

// What the dialog has chosen, as the preview reads it.
struct PreviewChoice {
  const print::PrintSettings* settings = nullptr;
  const print::PrinterCaps* caps = nullptr;            // the destination's; none for "Save as PDF"
  std::optional<std::pair<float, float>> page_points;  // the shown page's size
};
// The paper, its margins and the page's place come from the print job's own
// rules, so the preview shows what will print: the default margins are the
// destination's unprintable edges.
PreviewGeometry preview_geometry(const PreviewChoice& choice);

// Paper on screen: the largest scale at which it fits the box less 24 each
// way, centred. Returns the paper's top-left corner and px per mm.
std::pair<ImVec2, float> paper_on_screen(ImVec2 box_min, ImVec2 box_max, float paper_w, float paper_h);

// "210 × 297 mm".
std::string paper_label(float width_mm, float height_mm);

// The render scale asked of the worker for a screen of this density.
float preview_render_scale(float pixels_per_point);

// The stepper's page change: -1, 0 or +1 applied within the page count.
std::size_t step_preview_page(std::size_t requested, int step, std::size_t page_count);

// Drains the worker's replies into the link (document sizes into
// `page_sizes`), then asks for the requested page when it is not shown and
// not on its way. A replaced picture goes into `to_free`.
void pump_print_preview(PrintPreviewLink& link, std::vector<std::pair<float, float>>& page_sizes,
                        std::size_t requested_page, float pixels_per_point, std::vector<ImTextureID>& to_free);

struct PreviewPaneInput {
  float width = 330, height = 400;
  bool dark = false;
  ThemeColors palette;
  const PrintPreviewLink* link = nullptr;
  const std::vector<std::pair<float, float>>* page_sizes = nullptr;
  std::size_t* requested_page = nullptr;
  const print::PrintSettings* settings = nullptr;
  const print::PrinterCaps* caps = nullptr;
  bool save_as_pdf = false;
};
// The box and, under it, the page stepper.
void print_preview_pane(const PreviewPaneInput& in);
void preview_page_stepper(float box_width, std::size_t page_count, std::size_t& requested, const ThemeColors& palette);
// The round brand badge that starts the dialog's header row.
void print_dialog_badge();

}  // namespace kelvarin::ui
