// The modal dialog hosts: the darkened backdrop that takes every click, the
// centred dialog frame, and for the print dialog the per-frame pumping of
// its preview worker, its printer queries and its job's outcome.

#include "kelvarin/ui/viewers/dialog_hosts.h"

#include <algorithm>

#include <SDL.h>
#include <imgui_internal.h>

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/viewers/print_dialog_form.h"
#include "kelvarin/ui/viewers/print_preview.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::ui {
namespace {

// Shows modal dialogs as two stacked ImGui windows: a backdrop over the whole viewport, then a
// centred frame that a callback fills. Both are raised again on each frame, backdrop first, and
// the frame paints its shadow into the backdrop's draw list, so that order has to stay. The
// shortcut editor and the plain modal dialog only supply a body. The print host also takes its
// dialog's state out of the caller's slot, steps the preview and printer work, draws, and puts the
// state back unless closing was asked for.
const Shadow kDialogShadow{ImVec2(0, 12), 34, 0, IM_COL32(40, 20, 90, 70)};

bool escape_pressed() { return ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false); }

// Covers the window and swallows every click, so nothing below reacts.
void backdrop(const char* id) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 90));
  ImGui::Begin(id, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing);
  // Raised on each frame, before the dialog is, so the order from bottom to top stays page,
  // backdrop, dialog, open popups.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImGui::InvisibleButton("##backdrop", vp->Size);
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

// With a size the frame is fixed; without one the window fits its content. The window named by
// backdrop_id must already have been begun, or no shadow is painted. The id needs its leading
// "##", because the accessible panel is named from the third character on: "##print-dialog"
// becomes "print-dialog".
template <typename Body>
void dialog_frame(const char* id, const char* backdrop_id, const ThemeColors& palette, std::optional<ImVec2> size,
                  Body&& body) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The pivot of one half puts the window's own middle on the viewport's middle, so a dialog that
  // fits its content stays centred as it grows.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  if (size) ImGui::SetNextWindowSize(*size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(22, 22));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 20);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette.surface);
  ImGui::PushStyleColor(ImGuiCol_Border, palette.line);
  ImGui::Begin(id, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   (size ? 0 : ImGuiWindowFlags_AlwaysAutoResize));
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  // The lists its controls opened (a combo's) go back above it: left below,
  // they vanish after their first frame and a click on an entry closes them.
  for (const ImGuiPopupData& popup : ImGui::GetCurrentContext()->OpenPopupStack)
    if (popup.Window) ImGui::BringWindowToDisplayFront(popup.Window);
  const ImVec2 pos = ImGui::GetWindowPos(), sz = ImGui::GetWindowSize();
  // On the backdrop, which lies just under the dialog.
  if (ImGuiWindow* under = ImGui::FindWindowByName(backdrop_id))
    paint_shadow(under->DrawList, pos, ImVec2(pos.x + sz.x, pos.y + sz.y), 20, kDialogShadow);
  begin_access_panel(id + 2, pos, ImVec2(pos.x + sz.x, pos.y + sz.y));
  body();
  end_access_panel();
  ImGui::End();
  // These counts match the two colours and three style variables pushed above. A new push needs a
  // higher count here, or the style leaks into windows drawn later.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
}

void heading(const ThemeColors& palette, const PrintDialog& d) {
  print_dialog_badge();
  ImGui::BeginGroup();
  translated_label(RichText{"Print", 17, palette.text});
  // Drawn as it is: a title from the page, not a sentence of ours.
  const std::string subtitle = print_dialog_subtitle(d);
  ImGui::PushStyleColor(ImGuiCol_Text, kMutedText);
  ImGui::PushFont(font_for_size(12));
  // Unformatted text also takes a percent sign in a title literally, where ImGui::Text would read
  // it as a format.
  ImGui::TextUnformatted(subtitle.c_str());
  ImGui::PopFont();
  ImGui::PopStyleColor();
  ImGui::EndGroup();
}

}  // namespace

// Leaves 60 across and 150 down around the dialog, within limits. A window of 1000 by 700 gives
// 940 by 550 and the wide layout; one of 700 by 400 gives 640 by 300, since 250 is under the lower
// limit, and the narrow layout.
DialogSize print_dialog_size(float w, float h) {
  DialogSize s{std::clamp(w - 60, 520.0f, 940.0f), std::clamp(h - 150, 300.0f, 640.0f), false};
  s.wide = s.width > 700;
  return s;
}

void shortcut_editor_host(ShortcutEditorHost& editor, const ThemeColors& palette, const ShortcutEditorBody& body) {
  if (!editor.open) return;
  // Escape is noted before the body runs but acted on after it, so the frame that closes the
  // editor is still drawn whole.
  bool close = escape_pressed();
  backdrop("##shortcut-editor-backdrop");
  dialog_frame("##shortcut-editor", "##shortcut-editor-backdrop", palette, std::nullopt, [&] {
    if (body) body(380, palette, editor, close);
  });
  if (close) editor.open = false;
}

// Keeps no open state and does not look at Escape: the caller calls it on each frame the dialog
// should be up and stops calling to close it.
void modal_dialog(const char* id, const ThemeColors& palette, const std::function<void()>& body) {
  const std::string backdrop_id = std::string(id) + "-backdrop";
  backdrop(backdrop_id.c_str());
  dialog_frame(id, backdrop_id.c_str(), palette, std::nullopt, [&] { body(); });
}

// Requests go to the worker through one channel and replies come back through the other. Assigning
// a fresh link first drops the ends held for an earlier preview.
void start_print_preview(PrintDialog& d) {
  auto [request_tx, request_rx] = pdf::make_channel<pdf::PdfRequest>();
  auto [reply_tx, reply_rx] = pdf::make_channel<pdf::PdfReply>();
  d.preview = PrintPreviewLink{};
  d.preview.requests = std::move(request_tx);
  d.preview.replies = std::move(reply_rx);
  // A thread body must be copyable to fit a std::function, so the receiver is held through a
  // shared pointer. The body moves it out and can therefore run only once.
  auto requests = std::make_shared<pdf::Receiver<pdf::PdfRequest>>(std::move(request_rx));
  pdf::PdfBytes bytes = d.document_bytes;
  const bool started =
      d.start_thread("pdf-worker", [bytes, requests, replies = std::move(reply_tx), repaint = d.request_repaint] {
        pdf::print_preview_worker(bytes, std::move(*requests), replies, repaint);
      });
  // Only the preview is lost when the thread cannot start; open_print_dialog still returns the
  // dialog.
  if (!started) d.preview.error = "The preview could not start: the system could not make a new thread.";
}

void print_dialog_window(DialogSize size, const ThemeColors& palette, bool dark, PrintDialog& d,
                         std::optional<std::string>& remembered_printer, std::vector<ui::UiCommand>& commands) {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, palette.subtle);
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, IM_COL32(98, 52, 210, 110));
  heading(palette, d);
  ImGui::Dummy(ImVec2(1, 12 - ImGui::GetStyle().ItemSpacing.y));
  std::vector<PrintDialogAction> actions;
  const float preview_w = size.wide ? 330 : 0;
  // The body row scrolls inside what the header and the button row leave,
  // so the buttons are always on screen.
  // Each item below is followed by the style's spacing.
  const float gap = ImGui::GetStyle().ItemSpacing.y;
  // Each row below the body is counted with its spacing, and the message and job rows only when
  // present. With a gap of 8 and neither of them, that is 8 + 14 + 8 + 34 = 64. The sum has to
  // follow what the status and button rows draw.
  const float footer = gap + (d.message ? 8 + gap + 18 + gap : 0.0f) +
                       (d.job ? 8 + gap + ImGui::GetFrameHeight() + gap : 0.0f) + 14 + gap + 34;
  const float body_h = std::max(120.0f, ImGui::GetContentRegionAvail().y - footer);
  ImGui::BeginChild("##print-body", ImVec2(0, body_h), false, ImGuiWindowFlags_NoBackground);
  if (size.wide) {
    // The pane points into d, so it is filled anew on each frame. Saving as a PDF passes no caps,
    // as no printer's limits apply.
    PreviewPaneInput pane{330,
                          std::max(120.0f, body_h - 50),
                          dark,
                          palette,
                          &d.preview,
                          &d.page_sizes,
                          &d.preview_page,
                          &d.settings,
                          save_as_pdf_chosen(d) ? nullptr : &d.caps,
                          save_as_pdf_chosen(d)};
    print_preview_pane(pane);
    ImGui::SameLine(0, 14);
  }
  // The form gets what the row leaves, with 44 for the frame's padding of 22 on both sides. A wide
  // dialog of 940 leaves 940 - 330 - 14 - 44 - 16 = 536; a narrow one of 640 leaves 580.
  print_dialog_form(size.width - preview_w - (size.wide ? 14 : 0) - 44 - 16, palette, d, actions);
  ImGui::EndChild();
  print_dialog_status(d);
  print_dialog_buttons(palette, d, remembered_printer, actions);
  for (PrintDialogAction& action : actions) {
    if (auto* save = std::get_if<SavePrintedPdf>(&action))
      commands.emplace_back(ui::command::SavePrintedPdf{save->source_path, save->file_name});
    else if (auto* page = std::get_if<OpenPrinterPage>(&action))
      commands.emplace_back(ui::command::OpenPrinterSettings{page->address});
  }
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar();
}

PrintHostOutput print_dialog_host(std::optional<PrintDialog>& slot, std::optional<std::string>& remembered_printer,
                                  bool dark, std::vector<ImTextureID>& to_free, std::vector<ui::UiCommand>& commands) {
  PrintHostOutput out;
  if (!slot) return out;
  // The state lives in this local for the rest of the frame. Moving out of an optional leaves it
  // engaged, so reset is what empties the slot. A new early return below would drop the dialog
  // unless it puts d back first.
  PrintDialog d = std::move(*slot);
  slot.reset();
  // Pumped before the step and the drawing, so replies that have arrived count in this same frame.
  pump_print_preview(d.preview, d.page_sizes, d.preview_page, pixels_per_point(), to_free);
  out.job_running = print_dialog_step(d);
  // The job is polled, not waited for: a frame every 200 ms notices its end even without input.
  if (out.job_running) request_repaint_after(std::chrono::milliseconds(200));
  // Escape does nothing while a job runs. The step above has already cleared a finished job, so
  // Escape works again in that very frame.
  if (escape_pressed() && !d.job) d.close_requested = true;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const DialogSize size = print_dialog_size(vp->Size.x, vp->Size.y);
  const ThemeColors palette = theme_colors(dark);
  backdrop("##print-backdrop");
  dialog_frame("##print-dialog", "##print-backdrop", palette, ImVec2(size.width, size.height),
               [&] { print_dialog_window(size, palette, dark, d, remembered_printer, commands); });
  if (d.close_requested) {
    // Handed over instead of freed here, because this frame's draw lists may still refer to the
    // texture.
    if (d.preview.texture) to_free.push_back(d.preview.texture);
    return out;  // dropping the dialog closes the preview's channels
  }
  slot = std::move(d);
  return out;
}

}  // namespace kelvarin::ui
