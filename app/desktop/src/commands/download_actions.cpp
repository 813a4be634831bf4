// The download family: a link's download, and the download and extension
// actions of the downloads and extensions pages and their toolbar buttons.
#include <algorithm>

#include "commands/command_families.h"
#include "commands/commands.h"
#include "events/page_dialogs.h"
#include "events/tab_steps.h"
#include "views/address_text.h"
#include "views/site_facts.h"
#include "views/vault_views.h"
#include "jobs/filter_refresh.h"
#include "jobs/scan_jobs.h"
#include "jobs/vault_jobs.h"
#include "commands/system_commands.h"
#include "common/fill_in.h"
#include "common/overload.h"
#include "jobs/extension_jobs.h"
#include "kelvarin/extensions/manifest.h"
#include "events/page_events.h"
#include "kelvarin/engine/engine.h"
#include "kelvarin/engine/tab_operations.h"
#include "views/extension_views.h"

namespace kelvarin::app {
namespace {

// Searches a list fetched for this call and returns nullopt when no job has the id. The caller
// gets its own copy, which does not follow later changes to the download.
std::optional<downloads::JobSnapshot> find_download(BrowserApp& app, std::uint64_t id) {
  for (auto& job : downloads::download_snapshots(app.downloads.manager))
    if (job.id == id) return job;
  return std::nullopt;
}

// A new notice replaces both the text and the deadline of the one before. Two six-second notices
// set at seconds 0 and 2 leave the second one with a deadline at second 8.
void set_notice(BrowserApp& app, std::string text, std::chrono::seconds lasting) {
  app.window.notice = std::move(text);
  app.window.notice_until = Clock::now() + lasting;
}

}  // namespace

// The engine gets the first try with the active tab. A null engine or a false result falls through
// to the manager, so the address is passed on without being moved from.
void DownloadCommands::operator()(command::DownloadUrl& c) const {
  // A tab without a page browser (a viewer opened by address, by --url or
  // from the session) has no cookies to hand over: the address goes to the
  // download manager as it is.
  if (app.engine && engine::download_url_from_tab(*app.engine, app.profile.tabs.active, c.address)) return;
  downloads::DownloadRequest request;
  request.url = c.address;
  start_download(app, std::move(request));
}

void DownloadCommands::operator()(command::Download& c) const { handle_download_action(app, std::move(c.action)); }
void DownloadCommands::operator()(command::Extension& c) const { handle_extension_action(app, std::move(c.action)); }

void handle_download_action(BrowserApp& app, DownloadAction action) {
  // The action is this function's own copy and is visited as an lvalue, which lets a handler move
  // strings out of it. With no catch-all here, a new kind of action needs its own handler to
  // compile.
  std::visit(Overload{
                 [&](download_action::StartDownload& a) {
                   downloads::DownloadRequest request;
                   // Without a chosen number the request keeps its default number of connections.
                   if (a.connections) request.connections = *a.connections;
                   request.url = std::move(a.address);
                   start_download(app, std::move(request));
                 },
                 [&](download_action::PauseDownload& a) { downloads::pause_download(app.downloads.manager, a.id); },
                 [&](download_action::ResumeDownload& a) { downloads::resume_download(app.downloads.manager, a.id); },
                 [&](download_action::CancelDownload& a) { downloads::cancel_download(app.downloads.manager, a.id); },
                 [&](download_action::RemoveDownload& a) {
                   downloads::remove_download(app.downloads.manager, a.id, a.delete_file);
                 },
                 [&](download_action::ClearFinished&) { downloads::clear_finished_downloads(app.downloads.manager); },
                 [&](download_action::ShowInFolder& a) {
                   if (auto job = find_download(app, a.id); job && app.desktop.opener)
                     app.desktop.opener->show_in_folder(job->path);
                 },
                 [&](download_action::OpenDownload& a) {
                   // The refusals below run in order and the first that applies sets the status:
                   // scan still running, file flagged, then risky kind. The file is opened only
                   // when none of them holds.
                   auto job = find_download(app, a.id);
                   if (!job) return;
                   if (auto scan = app.downloads.scan_statuses.find(a.id);
                       scan != app.downloads.scan_statuses.end() && scan->second == shield::ScanStatus::Checking) {
                     // The page hides "Open" meanwhile; a command that comes anyway waits for the verdict.
                     app.profile.status = "Shield is still checking this file. Open it when the check is done.";
                     return;
                   }
                   // This compares by the order of the ScanStatus values: Warning and whatever
                   // ranks above it refuse to open. A new status must be placed with that in mind.
                   // A download with no scan entry passes both scan checks and goes on to the next
                   // one.
                   if (auto scan = app.downloads.scan_statuses.find(a.id);
                       scan != app.downloads.scan_statuses.end() && scan->second >= shield::ScanStatus::Warning) {
                     app.profile.status =
                         "Shield flagged this file, so it is not opened from here. Use Show in folder if you are sure.";
                     return;
                   }
                   // The job's own risky mark counts apart from the scan, so a program is refused
                   // here even when its scan raised nothing.
                   if (job->risky) {
                     app.profile.status = "Programs and scripts are not opened from here. Use Show in folder.";
                     return;
                   }
                   if (app.desktop.opener) app.desktop.opener->open_file(job->path);
                 },
             },
             action);
}

void handle_extension_action(BrowserApp& app, ExtensionAction action) {
  // A private window has no store, so this has to come before the dereference below. Returning
  // here also skips the closing steps at the end of the function.
  if (!app.extensions.store) {
    app.profile.status = "Extensions are not available in private windows.";
    return;
  }
  extensions::ExtensionStore& store = *app.extensions.store;
  // A return inside a handler leaves only that handler. The two steps after the visit still run,
  // even when the id was not found.
  std::visit(
      Overload{
          [&](extension_action::SetExtensionEnabled& a) {
            auto record =
                std::ranges::find_if(store.records, [&](const extensions::Stored& r) { return r.id == a.id; });
            if (record == store.records.end()) return;
            // The change is made in the store in memory first, because saving writes the store as
            // a whole. When the save fails, its error becomes the page's message.
            record->enabled = a.enabled;
            if (auto saved = extensions::save_extension_store(store); !saved)
              app.ui.pages.extension_message = saved.error();
          },
          [&](extension_action::RemoveExtension& a) {
            // An open popup of this extension is closed before its extension is removed. With no
            // popup open the optional is empty and equals no id, so the engine is left alone.
            if (app.extensions.popup == a.id && app.engine) {
              engine::close_extension_popup(*app.engine);
              app.extensions.popup.reset();
            }
            if (auto removed = extensions::remove_extension(store, a.id); !removed)
              app.ui.pages.extension_message = removed.error();
          },
          // Reading and copying folders waits on the disk: worker jobs.
          [&](extension_action::ImportExtension& a) {
            start_extension_job(app.extensions, app.workers, app.ui.pages, std::move(a));
          },
          [&](extension_action::ImportAllExtensions& a) {
            start_extension_job(app.extensions, app.workers, app.ui.pages, a);
          },
          [&](extension_action::ScanOtherBrowsers& a) {
            start_extension_job(app.extensions, app.workers, app.ui.pages, a);
          },
          [&](extension_action::LoadUnpackedExtension& a) {
            start_extension_job(app.extensions, app.workers, app.ui.pages, std::move(a));
          },
          [&](extension_action::RestartForExtensions&) { app.window.restart_requested = true; },
          [&](extension_action::OpenPopup& a) {
            // As the page shows it: what the running engine made of it too.
            const std::vector<extensions::InstalledExtension> listed = extensions::list_installed_extensions(store);
            std::vector<InstalledExtension> views;
            // One view is made for each listed extension, in the same order, before both lists go
            // to apply_engine_outcomes.
            for (const extensions::InstalledExtension& e : listed) views.push_back(installed_view(e));
            apply_engine_outcomes(app.extensions, app.engine, listed, views);
            auto extension = std::ranges::find_if(views, [&](const InstalledExtension& e) { return e.id == a.id; });
            if (extension == views.end() || !app.engine) return;
            // The same button opens and closes the popup. This case comes first so that an open
            // popup can be closed even if the extension has since stopped running or needs a
            // restart.
            if (app.extensions.popup == a.id) {
              engine::close_extension_popup(*app.engine);
              app.extensions.popup.reset();
            } else if (extension->not_running) {
              set_notice(app, fill_in("{} is not running.", extension->name) + " " + *extension->not_running,
                         std::chrono::seconds(6));
            } else if (!extension->popup_address) {
              // Past this case popup_address is known to hold a value, which the dereference in
              // the last branch relies on.
              set_notice(app, fill_in("{} has no popup; it works in the background.", extension->name),
                         std::chrono::seconds(6));
            } else if (extensions::extensions_need_restart(store)) {
              set_notice(app, "Restart Kelvarin to start this extension first.", std::chrono::seconds(6));
            } else {
              engine::open_extension_popup(*app.engine, *extension->popup_address, 800, 600);
              // Size, blank flag and opening time start over for each popup, so nothing of the one
              // shown before carries into this one.
              app.extensions.popup_size[0] = 400;
              app.extensions.popup_size[1] = 300;
              app.extensions.popup_blank = true;
              app.extensions.popup_opened_at = Clock::now();
              // The id recorded here is what a second click and RemoveExtension compare with to
              // find that this popup is open.
              app.extensions.popup = a.id;
              app.extensions.popup_anchor = a.button;
            }
          },
      },
      action);
  // These follow every action in a window with a store, whether it succeeded or not. Import and
  // scan jobs have only been handed over by then, so their results are not to be counted on here.
  mark_installed(app.extensions);
  app.extensions.changed = true;
}

}  // namespace kelvarin::app
