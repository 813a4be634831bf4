// worker_results_step: the frame's look at what worker jobs left behind, in
// a fixed order: the first filter refresh of the run, the vault's results,
// timers and prompts, the downloads and the Shield, then a document waiting
// for the print dialog.
#include "application.h"
#include "pdf_pages.h"

namespace kelvarin::app {
namespace {

// One dialog at a time; the next document waits until it closes.
void open_waiting_print_dialog(BrowserApp& app) {
  if (app.print_dialog && app.print_dialog->close_requested) app.print_dialog.reset();
  if (app.print_dialog || app.print_requests.empty()) return;
  PrintRequest request = std::move(app.print_requests.front());
  app.print_requests.erase(app.print_requests.begin());
  if (!app.print_backend && app.make_print_backend) app.print_backend = app.make_print_backend();
  auto repaint = app.workers.repaint;
  app.print_dialog = ui::open_print_dialog(app.print_backend, pdf_page_opener(), request.pdf, request.title,
                                           app.remembered_printer, [repaint] {
                                             if (repaint) repaint();
                                           });
  if (!app.print_dialog) {
    app.profile.status = "This document could not be opened for printing.";
    return;
  }
  app.print_dialog_tab = request.tab;
}

}  // namespace

void worker_results_step(BrowserApp& app, TimePoint now) {
  using namespace std::chrono_literals;
  // Once per run, a little after start-up, so the first frames stay quick.
  if (!app.filter_refresh_started && now > app.created_at && now - app.created_at > 1500ms) {
    app.filter_refresh_started = true;
    start_filter_refresh(app, false);
  }
  vault_frame_step(app, now);
  shield_frame_step(app);
  open_waiting_print_dialog(app);
}

}  // namespace kelvarin::app
