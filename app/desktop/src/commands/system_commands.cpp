// The print, Shield and data families: printing and PDF files, the
// Shield's scans and quarantine with the filter lists, and data, settings
// and the system. Every program started here gets an argument vector,
// never a shell.
#include "commands/system_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <cwctype>
#include <fstream>

#include "commands/command_families.h"
#include "commands/commands.h"
#include "events/page_events.h"
#include "events/page_dialogs.h"
#include "events/tab_steps.h"
#include "views/address_text.h"
#include "views/site_facts.h"
#include "views/extension_views.h"
#include "views/vault_views.h"
#include "jobs/extension_jobs.h"
#include "jobs/filter_refresh.h"
#include "jobs/scan_jobs.h"
#include "jobs/vault_jobs.h"
#include "commands/browsing_data_clears.h"
#include "common/desktop_tools.h"
#include "common/overload.h"
#include "common/internal_addresses.h"
#include "kelvarin/base/text.h"
#include "kelvarin/base/url.h"
#include "kelvarin/core/handoff.h"
#include "kelvarin/core/profile_database.h"
#include "kelvarin/core/site_permissions.h"
#include "kelvarin/core/store_error.h"
#include "kelvarin/downloads/manager.h"
#include "kelvarin/engine/tab_operations.h"
#include "kelvarin/os/process.h"
#include "kelvarin/print/print_folder.h"
#include "kelvarin/shield/quarantine.h"
#include "kelvarin/shield/threat_lists.h"
#include "kelvarin/tabs/tab_list.h"
#include "kelvarin/ui/viewers/print_dialog.h"
#include "common/ui_names.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;

void set_status(BrowserApp& app, std::string text) { app.profile.status = std::move(text); }

// A notice carries its own end time, five seconds from now, unlike the status text, which is set
// without one.
void set_notice(BrowserApp& app, std::string_view text) {
  app.window.notice = std::string(text);
  app.window.notice_until = Clock::now() + 5s;
}

// The cast to unsigned char matters, as isspace is undefined for negative values and bytes of
// UTF-8 text can be negative as plain char. The result is a fresh copy, so a caller may assign it
// back to the very string the view looks into.
std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Code points of UTF-8 text; a stray byte stands for itself.
std::u32string code_points(std::string_view text) {
  // Sanitizing first keeps a malformed title from failing the whole conversion; should it fail all
  // the same, the caller gets an empty string.
  auto wide = base::utf8_to_utf16(base::sanitize_utf8(text));
  std::u32string out;
  if (!wide) return out;
  for (std::size_t i = 0; i < wide->size(); ++i) {
    char32_t c = (*wide)[i];
    // Joins a surrogate pair into one code point and steps over its second half. For D83D DE00: 3D
    // shifted left by 10 is F400, plus 10000 is 1F400, plus 200 gives 1F600. The bounds check
    // keeps a high half at the very end from reading past the text.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide->size()) c = 0x10000 + ((c - 0xD800) << 10) + ((*wide)[++i] - 0xDC00);
    out.push_back(c);
  }
  return out;
}

// Writes one code point in one to four bytes: the lead byte tells the length, and each following
// byte carries six bits. For example E9 becomes C3 A9, 20AC becomes E2 82 AC, and 1F600 becomes F0
// 9F 98 80.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_letter_or_digit(char32_t c) {
  // Made once, on first use, and kept for the life of the process. Naming the locale here keeps
  // the answer for non-ASCII letters independent of the locale the process runs in.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
  // Without that locale each character beyond ASCII counts as a letter, so titles in other scripts
  // keep their text instead of turning into underscores.
  return utf8 ? iswalnum_l(static_cast<wint_t>(c), utf8) != 0 : true;
}

// Started when found on PATH; false when it is not there or did not start.
bool start_tool(const DesktopTools& tools, std::string_view name, std::vector<std::string> args) {
  // A true result means only that the program was started; it runs detached, and how it ends is
  // not known here.
  auto program = find_tool(tools.search_path, name);
  return program && os::spawn_process(*program, args, {.extra_env = tools.extra_env, .detach = true}).has_value();
}

// The printing system's page the print dialog names (a printer's own page,
// or the page to add one), else the printer tool or the scheduler's list.
void open_printer_settings(BrowserApp& app, const std::string& address) {
  const DesktopTools& tools = app.desktop.tools;
  // A web address is tried with xdg-open alone. Anything else is not passed on to a program: the
  // printer tool is tried first, and the local scheduler's page only if that did not start.
  const bool web = base::is_web_address(address);
  if (web ? start_tool(tools, "xdg-open", {address})
          : start_tool(tools, "system-config-printer", {}) ||
                start_tool(tools, "xdg-open", {"http://localhost:631/printers/"}))
    return;
  set_status(app, web ? "Printer settings could not be opened: no program to open " + address + " was found."
                      : std::string("Printer settings could not be opened: neither system-config-printer nor "
                                    "xdg-open was found."));
}

// Runs on a worker, so the status set here says only that the question was asked; the outcome
// comes back through the replies.
void make_default_browser_later(BrowserApp& app) {
  auto replies = app.desktop.replies;
  auto started =
      launch_job(app.workers, "default-browser", [tools = app.desktop.tools, replies, repaint = app.workers.repaint] {
        // The reply is sent before the repaint is asked for, so the frame that follows can already
        // find it. The job holds its own copies of the tools, the replies pointer and the repaint
        // callback, and does not touch app.
        replies->send(make_default_browser(tools));
        if (repaint) repaint();
      });
  set_status(app, started ? "Asking the desktop to make Kelvarin the default browser…" : started.error());
}

const core::Tab& active_tab(const BrowserApp& app) { return tabs::active_tab(app.profile.tabs); }

// ---- printing ----

void print_page(BrowserApp& app) {
  const core::Tab& tab = active_tab(app);
  // A document in the PDF viewer already exists as a file, so its request is queued at once, with
  // no engine and no pending entry.
  if (shows_in_viewer(tab.address, search::kPdfViewer)) {
    // A web document prints from the copy its viewer downloaded.
    auto downloaded = [&app](const std::string& inner) -> const std::vector<std::uint8_t>* {
      auto found = app.ui.viewers.pdf_viewers.find(inner);
      if (found == app.ui.viewers.pdf_viewers.end()) return nullptr;
      return found->second.downloaded_bytes.get();
    };
    auto path = ui::printable_pdf_path(tab.address, downloaded);
    if (!path) return set_status(app, "This document is not ready to print yet.");
    app.printing.requests.push_back(PrintRequest{*path, tab.id, tab.title});
    return;
  }
  if (!base::is_web_address(tab.address)) return set_status(app, "Only web pages and PDF documents can be printed.");
  if (!app.engine) return;
  // Our own folder: 0700, ours, not a link; the name is taken exclusively.
  auto folder = print::print_folder();
  if (!folder) return set_status(app, "The page could not be prepared for printing: " + folder.error());
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The millisecond in the name is not relied on to be unique: two prints within the same one get
  // "page-N.pdf" and "page-N (2).pdf". The final true makes the file readable by its owner only,
  // as it holds the page's content.
  auto file = create_unique_pdf(*folder, "page-" + std::to_string(ms), true);
  if (!file) return set_status(app, "The page could not be prepared for printing: " + file.error());
  // The empty file already exists at this point to hold the name, so when the engine does not take
  // the job it has to be removed again.
  if (!engine::print_tab_to_pdf(*app.engine, tab.id, file->string())) {
    std::error_code ec;
    std::filesystem::remove(*file, ec);
    return;
  }
  // Keyed by the file's path, which is unique for each print, so several pages can be in
  // preparation at once, each with its own tab and title.
  app.printing.pending[*file] = PrintRequest{*file, tab.id, tab.title};
  set_notice(app, "Preparing the page for printing...");
}

// Like print_page, but the file goes to the downloads folder under the page's title, and no
// pending entry is made, as no print request is to follow.
void save_as_pdf(BrowserApp& app) {
  const core::Tab& tab = active_tab(app);
  if (!base::is_web_address(tab.address)) return set_status(app, "Only web pages can be saved as a PDF.");
  if (!app.engine) return;
  auto file = create_unique_pdf(downloads::download_folder(app.downloads.manager), pdf_stem_from_title(tab.title));
  if (!file) return set_status(app, "Could not save the PDF: " + file.error());
  if (!engine::print_tab_to_pdf(*app.engine, tab.id, file->string())) {
    std::error_code ec;
    std::filesystem::remove(*file, ec);
    return;
  }
  set_notice(app, "Saving the page as a PDF...");
}

void save_printed_pdf(BrowserApp& app, const command::SavePrintedPdf& c) {
  auto target = create_unique_pdf(downloads::download_folder(app.downloads.manager), saved_document_stem(c.title));
  if (!target) return set_status(app, "Could not save the PDF: " + target.error());
  std::error_code ec;
  // Overwriting is needed here: create_unique_pdf has just made the target as an empty file, and
  // without this option the copy would fail on it. The only file replaced is that placeholder.
  std::filesystem::copy_file(c.source, *target, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    std::filesystem::remove(*target);
    return set_status(app, "Could not save the PDF: " + ec.message());
  }
  set_status(app, "Saved " + target->filename().string() + " to your downloads folder.");
}

// ---- data and settings ----

void apply_download_folder(BrowserApp& app) {
  // An empty setting stands for the default folder. The text on the page is then read back from
  // the download manager, so it shows the folder in use rather than the raw setting.
  const std::string& chosen = app.profile.settings.download_dir;
  downloads::set_download_folder(app.downloads.manager,
                                 chosen.empty() ? downloads::default_download_folder() : std::filesystem::path(chosen));
  app.ui.pages.download_folder_text = downloads::download_folder(app.downloads.manager).string();
}

// Works through the stores one by one and does not stop when the history fails: that result is
// kept, the rest is still cleared, and the error is shown near the end.
void clear_all_data(BrowserApp& app) {
  auto history = core::clear_history(app.profile.database);
  (void)core::kv_delete(app.profile.database, "session");
  app.profile.settings.site_permissions = {};
  core::save_settings(app.profile);
  app.navigation.queued_history_titles.clear();
  // The loop runs over a snapshot, and each job is removed from the manager by its id.
  for (const auto& job : downloads::download_snapshots(app.downloads.manager))
    downloads::remove_download(app.downloads.manager, job.id, false);
  if (app.engine) {
    engine::delete_all_cookies(*app.engine);
    (void)engine::clear_browser_cache(*app.engine);
    // Has to come before the tab list is replaced below, as the ids of the old tabs are needed to
    // make the engine forget them.
    for (const core::Tab& t : app.profile.tabs.tabs) engine::forget_tab(*app.engine, t.id);
  }
  // The textures are handed to the list of those to free before the maps are cleared; the other
  // way round their handles would be lost and never freed.
  for (auto& [tab, texture] : app.window.page_textures) app.window.textures_to_free.push_back(texture);
  for (auto& [tab, texture] : app.window.favicons) app.window.textures_to_free.push_back(texture);
  app.window.page_textures.clear();
  app.window.favicons.clear();
  app.navigation.load_progress.clear();
  app.page.warnings.clear();
  app.profile.tabs = tabs::new_tab_list();
  sync_address_text(app.ui, app.profile.tabs);
  if (app.profile.folder) core::mark_fire_pending(*app.profile.folder);
  // Set late, so that no earlier step here can replace the message.
  if (!history) set_status(app, "History could not be cleared: " + core::store_error_message(history.error()));
  app.window.restart_requested = true;
}

}  // namespace

// Works on code points rather than bytes, so the cut never splits a character. Sixty of them take
// at most 240 bytes, which with " (9999).pdf" makes 251 and stays within the usual limit of 255
// for a file name. "Q&A: Notes" becomes "Q_A_ Notes".
std::string pdf_stem_from_title(std::string_view title) {
  std::string out;
  std::size_t count = 0;
  for (char32_t c : code_points(title)) {
    // The count is compared before it is raised, so characters 0 to 59 are kept and the next one
    // ends the loop.
    if (count++ == 60) break;
    if (c == U' ' || c == U'-' || is_letter_or_digit(c)) {
      append_utf8(out, c);
    } else {
      out += '_';
    }
  }
  out = trim(out);
  return out.empty() ? "page" : out;
}

// Endings are taken off in a loop with a trim each time, so "report.pdf .PDF" ends as "report",
// and a title of just ".pdf" becomes "document". This keeps create_unique_pdf, which adds its own
// ending, from making "report.pdf.pdf".
std::string saved_document_stem(std::string_view title) {
  std::string name = trim(title);
  auto ends_pdf = [](const std::string& s) {
    return s.size() >= 4 && base::ascii_lowercase(std::string_view(s).substr(s.size() - 4)) == ".pdf";
  };
  while (ends_pdf(name)) name = trim(std::string_view(name).substr(0, name.size() - 4));
  std::string out;
  // Going byte by byte is fine for UTF-8: the bytes of a multi-byte character are all 0x80 or
  // above, so none can match a forbidden one.
  for (unsigned char c : name) {
    const bool forbidden =
        c < 0x20 || c == 0x7F || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
    out += forbidden ? '_' : static_cast<char>(c);
  }
  // Neither "." nor "..", nor a hidden name.
  for (char& c : out) {
    // Only the dots at the front are replaced: "..notes.v2" becomes "__notes.v2".
    if (c != '.') break;
    c = '_';
  }
  out = trim(out);
  return out.empty() ? "document" : out;
}

// The empty file left behind is what reserves the name. The caller fills it through its path, and
// has to remove it if nothing gets written.
std::expected<std::filesystem::path, std::string> create_unique_pdf(const std::filesystem::path& folder,
                                                                    std::string_view stem, bool private_file) {
  std::error_code ec;
  // The error is not looked at here: if the folder could not be made, the open below fails and
  // reports why.
  std::filesystem::create_directories(folder, ec);
  for (int n = 1; n < 10000; ++n) {
    const std::string name =
        n == 1 ? std::string(stem) + ".pdf" : std::string(stem) + " (" + std::to_string(n) + ").pdf";
    const std::filesystem::path path = folder / name;
    // Checking and creating are one step with O_EXCL, so there is no gap in which another save
    // could take the name. A link already standing there counts as taken too, even a dangling one.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, private_file ? 0600 : 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth another number. A missing permission or a full disk would fail
    // the same way for each name, so that error is returned at once.
    if (errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  }
  return std::unexpected(std::string("no free file name"));
}

// ---- printing and PDF files ----

void PrintCommands::operator()(command::PrintPage&) const { print_page(app); }
void PrintCommands::operator()(command::SaveAsPdf&) const { save_as_pdf(app); }
void PrintCommands::operator()(command::SavePrintedPdf& c) const { save_printed_pdf(app, c); }
void PrintCommands::operator()(command::OpenPrinterSettings& c) const { open_printer_settings(app, c.address); }

// ---- the Shield and the filter lists ----

void ShieldCommands::operator()(command::ScanFile&) const {
  if (auto started = start_picker_scan(app.shield.picked, app.workers, app.shield.picker); !started)
    set_status(app, started.error());
}

void ShieldCommands::operator()(command::ScanDownloadsFolder&) const {
  const core::Settings& s = app.profile.settings;
  // Both Shield options are read from the settings at this moment and passed to the scan as it
  // starts.
  if (auto started = start_folder_scan(app.shield.scan, downloads::download_folder(app.downloads.manager),
                                       s.shield_use_defender, s.shield_auto_quarantine);
      !started)
    set_status(app, started.error());
}

void ShieldCommands::operator()(command::UpdateShieldLists&) const { shield::request_threat_list_refresh(); }

void ShieldCommands::operator()(command::RestoreFromQuarantine& c) const {
  // A restored file goes into its own subfolder of the downloads, not back to where it was found.
  auto restored =
      shield::restore_quarantined(app.shield.scan.quarantine_folder, c.id,
                                  downloads::download_folder(app.downloads.manager) / "Restored from quarantine");
  set_status(app, restored ? "Restored to " + restored->string() + ". Be careful: Shield flagged this file."
                           : restored.error());
  // Dropped whether or not the restore worked, so the quarantine list no longer counts as freshly
  // read.
  app.shield.quarantine_read_at.reset();
}

void ShieldCommands::operator()(command::DeleteFromQuarantine& c) const {
  set_status(app, shield::delete_quarantined(app.shield.scan.quarantine_folder, c.id)
                      ? "Deleted for good."
                      : "That item could not be deleted.");
  app.shield.quarantine_read_at.reset();
}

// This and RefreshFilterLists start the same job; only the last argument differs.
void ShieldCommands::operator()(command::ApplyFilterLists&) const {
  start_filter_refresh(app.filters, app.profile, app.workers, false);
}
void ShieldCommands::operator()(command::RefreshFilterLists&) const {
  start_filter_refresh(app.filters, app.profile, app.workers, true);
}

// ---- data, settings and the system ----

void DataCommands::operator()(command::ClearCache&) const { clear_cached_files(app); }
void DataCommands::operator()(command::ClearCookies&) const { clear_cookies(app); }

void DataCommands::operator()(command::ClearHistory&) const {
  auto cleared = core::clear_history(app.profile.database);
  // The cache goes only after the history has been cleared, as the engine's disk caches are keyed
  // by address and would still show where the user had been. If the history fails, the cache is
  // left alone and the error is shown.
  if (cleared) clear_cache_with_history(app);
  set_status(app, cleared ? "Browsing history cleared." : core::store_error_message(cleared.error()));
}

void DataCommands::operator()(command::ClearAllData&) const { clear_all_data(app); }
void DataCommands::operator()(command::ApplyDownloadFolder&) const { apply_download_folder(app); }

void DataCommands::operator()(command::ResetSettings&) const {
  app.profile.settings = core::default_settings();
  core::save_settings(app.profile);
  sync_address_text(app.ui, app.profile.tabs);
  // Must follow the reset of the settings, as the download folder is taken from them. Without this
  // step the manager would go on using the old folder.
  dispatch_command(app, command::ApplyDownloadFolder{});
  set_status(app, "Settings were reset to their defaults.");
}

void DataCommands::operator()(command::OpenDefaultAppsSettings&) const { make_default_browser_later(app); }

void DataCommands::operator()(command::OpenDataFolder&) const {
  // A profile without a folder, or a desktop without an opener, makes this do nothing, and a
  // failure to open is not reported.
  if (app.profile.folder && app.desktop.opener) (void)app.desktop.opener->open_file(*app.profile.folder);
}

void DataCommands::operator()(command::RestartBrowser&) const {
  // Ignored in a private profile.
  if (!app.profile.is_private) app.window.restart_requested = true;
}

}  // namespace kelvarin::app
