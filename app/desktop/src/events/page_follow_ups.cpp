// The follow-ups of page events that open tabs or replace records the
// event loop is using: failed videos, viewer requests, printed PDFs,
// password-form sightings and submitted passwords, in that order.
#include "events/page_dialogs.h"
#include "events/tab_steps.h"
#include "views/address_text.h"
#include "views/page_warnings.h"
#include "views/site_facts.h"
#include "kelvarin/core/site_permissions.h"
#include "kelvarin/print/print_folder.h"
#include "kelvarin/search/viewer_address.h"
#include "kelvarin/vault/vault_ops.h"
#include "events/page_events.h"

namespace kelvarin::app {
namespace {

void printed_pdf(BrowserApp& app, const engine::PdfSaved& saved) {
  const std::filesystem::path path(saved.path);
  // Only the engine writes there, at the path we gave it: a save that
  // failed need not make the folder.
  if (path_inside(path, print::print_folder_location())) {
    if (!saved.success) {
      app.profile.status = "The page could not be prepared for printing.";
      return;
    }
    // The print step opens its dialog for it (with the tab that asked).
    app.printing.printed_pages.push_back(path);
    return;
  }
  if (!saved.success) {
    app.profile.status = "The page could not be saved as a PDF.";
    return;
  }
  app.profile.status = "Saved " + path.filename().string() + " to your downloads folder.";
  // Opened with the desktop's program for PDFs, by argument vector.
  if (app.desktop.opener) (void)app.desktop.opener->open_file(path);
}

void submitted_password(BrowserApp& app, engine::PasswordSubmitted& submitted) {
  // The tab may show another site by now: a page being left offers nothing.
  if (!from_current_document(app, submitted.tab, submitted.document)) return;
  const core::Tab* tab = find_tab(app, submitted.tab);
  const std::optional<std::string> site = tab ? core::site_key(tab->address) : std::nullopt;
  const bool offer = app.vault.folder && site && !app.profile.is_private && app.profile.settings.save_passwords &&
                     !vault::is_never_save_site(*app.vault.folder, *site);
  // A password not offered is wiped as the event goes (SecretText).
  if (!offer) return;
  app.page.save_offer =
      SavePasswordOffer{*site, std::move(submitted.username), std::move(submitted.password), submitted.tab};
}

}  // namespace

bool path_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::filesystem::path p = path.lexically_normal(), f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty() && std::next(fi) == f.end()) break;  // a trailing "/"
    if (pi == p.end() || *pi != *fi) return false;
  }
  return pi != p.end();
}

void work_off_page_follow_ups(BrowserApp& app, DeferredEventLists& lists) {
  for (const std::string& video : lists.failed_videos) {
    const std::string player = search::viewer_address("player", video);
    const core::Tab* open = nullptr;
    for (const core::Tab& t : app.profile.tabs.tabs)
      if (!open && t.address == player) open = &t;
    if (open) {
      dispatch_command(app, command::SelectTab{open->id});
      continue;
    }
    dispatch_command(app, command::OpenInNewTab{player});
    open_in_viewer(app, app.profile.tabs.active, "player", video);
  }
  lists.failed_videos.clear();
  for (const ViewerRequest& v : lists.viewers) open_in_viewer(app, v.tab, v.viewer, v.address);
  lists.viewers.clear();
  for (const engine::PdfSaved& saved : lists.printed_pdfs) printed_pdf(app, saved);
  lists.printed_pdfs.clear();
  for (const engine::PasswordFormSeen& seen : lists.password_forms) {
    if (!from_current_document(app, seen.tab, seen.document)) continue;
    const core::Tab* tab = find_tab(app, seen.tab);
    const std::optional<std::string> site = tab ? core::site_key(tab->address) : std::nullopt;
    if (seen.present && site) {
      app.page.password_forms[seen.tab] = *site;
    } else {
      app.page.password_forms.erase(seen.tab);
    }
  }
  lists.password_forms.clear();
  for (engine::PasswordSubmitted& submitted : lists.passwords) submitted_password(app, submitted);
  lists.passwords.clear();
}

}  // namespace kelvarin::app
