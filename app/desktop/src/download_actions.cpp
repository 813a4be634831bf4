// The download and extension actions of the downloads and extensions pages
// and their toolbar buttons.
#include <algorithm>

#include "application.h"
#include "overload.h"
#include "page_events.h"
#include "kelvarin/engine/engine.h"

namespace kelvarin::app {
namespace {

// Returns a copy of the job's state at this moment, which does not follow later progress. An id no
// longer in the list gives nothing, so callers must test the result.
std::optional<downloads::JobSnapshot> find_download(BrowserApp& app, std::uint64_t id) {
  for (auto& job : downloads::download_snapshots(app.downloads))
    if (job.id == id) return job;
  return std::nullopt;
}

// The end time is on the steady clock, and a new notice replaces both the text and the end time of
// one still showing.
void set_notice(BrowserApp& app, std::string text, std::chrono::seconds lasting) {
  app.notice = std::move(text);
  app.notice_until = Clock::now() + lasting;
}

// Only the first "{}" is replaced, and the inserted value is not searched again, so a name that
// itself contains braces is kept as it is. A pattern without braces comes back unchanged.
std::string replace_braces(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace

// The action is taken by value and the handlers get it by non-const reference, which lets
// StartDownload move the address out instead of copying it.
void handle_download_action(BrowserApp& app, DownloadAction action) {
  std::visit(Overload{
                 [&](download_action::StartDownload& a) {
                   downloads::DownloadRequest request;
                   // Without a number from the page, the request keeps its own default.
                   if (a.connections) request.connections = *a.connections;
                   request.url = std::move(a.address);
                   start_download(app, std::move(request));
                 },
                 [&](download_action::PauseDownload& a) { downloads::pause_download(app.downloads, a.id); },
                 [&](download_action::ResumeDownload& a) { downloads::resume_download(app.downloads, a.id); },
                 [&](download_action::CancelDownload& a) { downloads::cancel_download(app.downloads, a.id); },
                 [&](download_action::RemoveDownload& a) {
                   downloads::remove_download(app.downloads, a.id, a.delete_file);
                 },
                 [&](download_action::ClearFinished&) { downloads::clear_finished_downloads(app.downloads); },
                 [&](download_action::ShowInFolder& a) {
                   // An id that is gone or a missing opener makes this do nothing.
                   if (auto job = find_download(app, a.id); job && app.opener) app.opener->show_in_folder(job->path);
                 },
                 [&](download_action::OpenDownload& a) {
                   auto job = find_download(app, a.id);
                   if (!job) return;
                   // The tests run from scan to file type: 0 is a check still running, 2 and above
                   // a flagged file. A status of 1, or no entry at all, goes on to the risky test.
                   if (auto scan = app.scan_statuses.find(a.id); scan != app.scan_statuses.end() && scan->second == 0) {
                     // The page hides "Open" meanwhile; a command that comes anyway waits for the verdict.
                     app.profile.status = "Shield is still checking this file. Open it when the check is done.";
                     return;
                   }
                   if (auto scan = app.scan_statuses.find(a.id); scan != app.scan_statuses.end() && scan->second >= 2) {
                     app.profile.status =
                         "Shield flagged this file, so it is not opened from here. Use Show in folder if you are sure.";
                     return;
                   }
                   // Applies whatever the scan said: a program with status 1 is still not opened
                   // from here.
                   if (job->risky) {
                     app.profile.status = "Programs and scripts are not opened from here. Use Show in folder.";
                     return;
                   }
                   if (app.opener) app.opener->open_file(job->path);
                 },
             },
             action);
}

void handle_extension_action(BrowserApp& app, ExtensionAction action) {
  // Without a store nothing below can run, so the action ends here and extensions_changed is not
  // raised.
  if (!app.extension_store) {
    app.profile.status = "Extensions are not available in private windows.";
    return;
  }
  ExtensionStore& store = *app.extension_store;
  // Stays empty for actions with nothing to report, and the page then keeps its earlier message.
  std::optional<std::string> message;
  std::visit(
      Overload{
          [&](extension_action::SetExtensionEnabled& a) { store.set_enabled(a.id, a.enabled); },
          [&](extension_action::RemoveExtension& a) { store.remove_extension(a.id); },
          [&](extension_action::ImportExtension& a) {
            // Searches the results of the last scan. For an unknown id the return leaves only this
            // handler, so the refresh after the visit still runs.
            auto found = std::find_if(app.found_extensions.begin(), app.found_extensions.end(),
                                      [&](const FoundExtension& f) { return f.id == a.id; });
            if (found == app.found_extensions.end()) return;
            std::string error;
            if (store.import_found_extension(*found, error)) {
              message = replace_braces("Imported {}.", found->name);
            } else {
              message = error;
            }
          },
          [&](extension_action::ImportAllExtensions&) {
            // Counts successes only: with five found, one already installed, one not importable
            // and one failing, the message says "Imported 2 extensions."
            std::size_t imported = 0;
            for (const FoundExtension& found : app.found_extensions) {
              // The installed flag comes from the refresh at the end of this function, so
              // importing all a second time skips what the first run brought in.
              if (!found.importable || found.installed) continue;
              std::string error;
              if (store.import_found_extension(found, error)) ++imported;
            }
            message = replace_braces("Imported {} extensions.", std::to_string(imported));
          },
          [&](extension_action::ScanOtherBrowsers&) { app.found_extensions = store.scan_other_browsers(); },
          [&](extension_action::LoadUnpackedExtension& a) {
            std::string error;
            message = store.add_unpacked_extension(a.folder, error) ? std::string("Extension loaded.") : error;
          },
          [&](extension_action::RestartForExtensions&) { app.restart_requested = true; },
          [&](extension_action::OpenPopup& a) {
            std::optional<InstalledExtension> extension;
            for (auto& e : store.list_installed_extensions())
              if (e.id == a.id) extension = e;
            if (!extension || !app.engine) return;
            // Tested before the other cases so that a second press on the same button closes the
            // popup.
            if (app.extension_popup == a.id) {
              engine::close_extension_popup(*app.engine);
              app.extension_popup.reset();
            } else if (!extension->popup_address) {
              set_notice(app, replace_braces("{} has no popup; it works in the background.", extension->name),
                         std::chrono::seconds(6));
            } else if (store.extensions_need_restart()) {
              // Comes after the test for a popup address, so an extension without a popup gets the
              // notice about working in the background even when a restart is due.
              set_notice(app, "Restart Kelvarin to start this extension first.", std::chrono::seconds(6));
            } else {
              engine::open_extension_popup(*app.engine, *extension->popup_address, 800, 600);
              app.popup_size[0] = 400;
              app.popup_size[1] = 300;
              app.extension_popup_blank = true;
              app.extension_popup_opened_at = Clock::now();
              // Remembered so that the next press can recognise the open popup; it is reset when
              // that press closes it.
              app.extension_popup = a.id;
              app.extension_popup_anchor = a.button;
            }
          },
      },
      action);
  if (message) app.ui.extension_message = *message;
  // Listed after the action, so the flags match the store as it is now. Fresh scan results get
  // theirs here too, and a found extension that was just removed becomes importable again.
  const auto installed = store.list_installed_extensions();
  for (FoundExtension& found : app.found_extensions)
    found.installed = std::any_of(installed.begin(), installed.end(),
                                  [&](const InstalledExtension& e) { return e.id == found.id; });
  // Raised after any action once there is a store, even one that changed nothing, such as opening
  // a popup.
  app.extensions_changed = true;
}

}  // namespace kelvarin::app
