// worker_results_step: the frame's look at what worker jobs left behind, in
// a fixed order: the first filter refresh of the run, the vault's results,
// timers and prompts, the bookmark jobs, the downloads and the Shield, then
// a document waiting for the print dialog.
#include "frame/application.h"
#include "views/filter_list_rows.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "common/ui_names.h"
#include "kelvarin/print/pdf_pages.h"

namespace kelvarin::app {
namespace {

// A page the engine has printed goes to the dialog with the tab that asked
// for it, not with whatever tab is active now.
void take_printed_pages(BrowserApp& app) {
  for (const std::filesystem::path& page : std::exchange(app.printing.printed_pages, {})) {
    auto asked = app.printing.pending.find(page);
    if (asked == app.printing.pending.end()) continue;  // not one of ours
    app.printing.requests.push_back(std::move(asked->second));
    app.printing.pending.erase(asked);
  }
}

// One dialog at a time; the next document waits until it closes.
void open_waiting_print_dialog(BrowserApp& app) {
  if (app.ui.print_dialog && app.ui.print_dialog->close_requested) app.ui.print_dialog.reset();
  if (app.ui.print_dialog || app.printing.requests.empty()) return;
  PrintRequest request = std::move(app.printing.requests.front());
  app.printing.requests.erase(app.printing.requests.begin());
  if (!app.printing.backend && app.printing.make_backend) app.printing.backend = app.printing.make_backend();
  auto repaint = app.workers.repaint;
  app.ui.print_dialog = ui::open_print_dialog(app.printing.backend, print::pdf_page_opener(), request.pdf,
                                              request.title, app.ui.remembered_printer, [repaint] {
                                                if (repaint) repaint();
                                              });
  if (!app.ui.print_dialog) {
    app.profile.status = "This document could not be opened for printing.";
    return;
  }
  app.printing.dialog_tab = request.tab;
}

}  // namespace

void worker_results_step(BrowserApp& app, TimePoint now) {
  using namespace std::chrono_literals;
  // Once per run, a little after start-up, so the first frames stay quick.
  if (!app.filters.refresh_started && now > app.window.created_at && now - app.window.created_at > 1500ms) {
    app.filters.refresh_started = true;
    start_filter_refresh(app.filters, app.profile, app.workers, false);
  }
  const auto unix_now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  app.filters.rows = filter_list_rows(core::filter_list_statuses(app.filters.state),
                                      unix_now > 0 ? static_cast<std::uint64_t>(unix_now) : 0);
  app.filters.refresh_busy = app.filters.state.busy->load();
  if (app.filters.refresh_busy) ui::request_repaint_after(500ms);
  vault_frame_step(app, now);
  bookmark_jobs_step(app.bookmarks, app.workers, app.profile, app.ui);
  extension_jobs_step(app.extensions, app.workers, app.ui.pages);
  shield_frame_step(app);
  take_printed_pages(app);
  open_waiting_print_dialog(app);
  while (auto sentence = app.desktop.replies->try_receive()) app.profile.status = std::move(*sentence);
}

}  // namespace kelvarin::app
