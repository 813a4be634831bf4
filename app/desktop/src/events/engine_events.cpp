// What the frame does with each of the engine's 27 events: most change the
// window's records at once; those that open tabs, start downloads, ask the
// user or open windows wait in the frame's deferred lists until the loop
// is over. Also open_in_viewer and flush_history_titles.
#include <algorithm>

#include "events/page_dialogs.h"
#include "views/address_text.h"
#include "views/page_warnings.h"
#include "views/site_facts.h"
#include "kelvarin/base/url.h"
#include "kelvarin/core/profile_database.h"
#include "kelvarin/core/store_error.h"
#include "kelvarin/engine/tab_operations.h"
#include "kelvarin/search/viewer_address.h"
#include "kelvarin/ui/foundation/textures.h"
#include "common/ui_names.h"
#include "common/overload.h"
#include "events/page_events.h"
#include "events/tab_steps.h"
#include "common/internal_addresses.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;

std::string_view trim_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// Returns a copy, so the result outlives changes to the tab list; empty when no tab has the active
// id.
std::string active_address(BrowserApp& app) {
  core::Tab* tab = find_tab(app, app.profile.tabs.active);
  return tab ? tab->address : std::string();
}

constexpr std::string_view kUnreachableTitle = "This site can\u2019t be reached";
constexpr std::size_t kBlockedPopupLimit = 6;

// Matching is exact, and any other text, empty included, gives 0.
std::uint8_t dock_side(std::string_view side) {
  if (side == "left") return 1;
  if (side == "right") return 2;
  if (side == "undock") return 3;
  return 0;
}

// Quotes at most the first four matches: with five, the fifth is left out and no comma follows the
// fourth. The document id goes into the warning along with the tab, tying it to the page that was
// examined.
PageWarning adult_warning(const engine::AdultContentFound& e) {
  std::string terms;
  for (std::size_t i = 0; i < e.matches.size() && i < 4; ++i) {
    if (i) terms += ", ";
    terms += "\u201c" + e.matches[i] + "\u201d";
  }
  return PageWarning{"This page may contain adult content.",
                     {"It mentions " + terms + ". Kelvarin's adult-content warning is on in Security settings."},
                     e.tab,
                     shield::WarningLevel::Warning,
                     true,
                     e.document};
}

// The first `count` characters (not bytes) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0, seen = 0;
  while (end < text.size() && seen < count) {
    // Steps over one lead byte, then over its continuation bytes (10xxxxxx), so the cut never
    // splits a character in valid UTF-8. For "né!" and a count of 2, `end` goes 0, 1, 3: two
    // characters, three bytes.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    ++seen;
  }
  return std::string(text.substr(0, end));
}

// Two addresses the same once parsed (a typed address against the engine's).
bool same_address(const std::optional<std::string>& a, std::string_view b) {
  // A missing address matches nothing, not even an empty one. When either side fails to parse, the
  // texts are compared exactly.
  if (!a) return false;
  auto pa = base::parse_url(*a), pb = base::parse_url(b);
  return pa && pb ? pa->href() == pb->href() : *a == b;
}

}  // namespace

// Applies events in order and only fills `lists`; work_off_deferred_events has to run afterwards
// for the deferred ones to take effect. `now` is shared by the whole batch.
void apply_engine_events(BrowserApp& app, std::vector<engine::EngineEvent> events, DeferredEventLists& lists,
                         TimePoint now) {
  // Read once before the loop, and used for the dock and context menu events.
  const std::uint64_t active = app.profile.tabs.active;
  for (engine::EngineEvent& event : events) {
    std::visit(
        Overload{
            [&](engine::EngineStopped&) {
              app.navigation.load_progress.clear();
              app.profile.status = "The browser engine stopped. Close and reopen Kelvarin to continue.";
            },
            [&](engine::AddressChanged& e) {
              // Popup windows share the engine's key space with tabs and are told apart by this
              // bit. Their events go to the popup's own record and must not fall through to the
              // tab lookup.
              if (e.tab & engine::kPopupWindowBit) {
                for (PopupWindow& w : app.page.popup_windows)
                  if (w.key == e.tab) w.address = e.address;
                return;
              }
              core::Tab* tab = find_tab(app, e.tab);
              if (!tab) return;
              const bool keep_source =
                  tab->address.size() >= 12 && tab->address.starts_with("view-source:") &&
                  trim_slashes(std::string_view(tab->address).substr(12)) == trim_slashes(e.address);
              if (!is_viewer_address(tab->address) && !keep_source) {
                // Has to come before the assignment below, since it is given both the address
                // being left and the new one.
                note_engine_move(app, tab->id, tab->address, e.address);
                tab->address = e.address;
              }
              if (tab->id == app.profile.tabs.active) sync_address_text(app.ui, app.profile.tabs);
            },
            [&](engine::TitleChanged& e) {
              if (e.tab & engine::kPopupWindowBit) {
                for (PopupWindow& w : app.page.popup_windows)
                  if (w.key == e.tab) {
                    w.title = e.title;
                    break;
                  }
                return;
              }
              core::Tab* tab = find_tab(app, e.tab);
              if (!tab || is_viewer_address(tab->address)) return;
              tab->title = e.title;
              // The games page and view-source: tabs have no history entry to title.
              if (core::is_storable_address(tab->address))
                app.navigation.queued_history_titles[tab->id] = {tab->address, e.title};
            },
            [&](engine::LoadingStarted& e) {
              // The selected text leaves with its page.
              if (app.page.text_selection && app.page.text_selection->tab == e.tab) app.page.text_selection.reset();
              LoadProgress& progress = app.navigation.load_progress[e.tab];
              // A load is reported in two steps. The first, without `main_frame`, restarts the
              // timing and drops the old page's warning; the second marks the commit. With steps
              // at t1 and t2 the record holds started t1, committed t2 and no finish.
              if (!e.main_frame) {
                app.page.warnings.erase(e.tab);
                progress = LoadProgress{now, std::nullopt, std::nullopt};
                return;
              }
              // A main-frame start with no first step before it still needs a start time, so
              // started and committed both become `now`.
              if (!progress.started) progress = LoadProgress{now, std::nullopt, std::nullopt};
              progress.committed = now;
              // Later reports carry a document id too, and from_current_document decides whether
              // they still belong to the tab's page.
              commit_page_document(app, e.tab, e.document);
            },
            [&](engine::LoadingFinished& e) {
              // Set ahead of the checks below, so a load that is not recorded as a visit still
              // counts as finished.
              app.navigation.load_progress[e.tab].finished = now;
              core::Tab* tab = find_tab(app, e.tab);
              // The history takes neither the error page, known by its title, nor addresses
              // without an "http" start, such as viewer or view-source ones.
              if (!tab || tab->title == kUnreachableTitle || !tab->address.starts_with("http")) return;
              // A load that brought no document of its own (it turned into a
              // download) is no visit: the page browser shows another page.
              if (app.engine && app.engine->browsers.contains(tab->id) &&
                  !same_address(page_browser_address(app, tab->id), tab->address))
                return;
              if (auto recorded = core::record_visit(app.profile.database, tab->address, tab->title); !recorded)
                app.profile.status = core::store_error_message(recorded.error());
            },
            [&](engine::PageCrashed& e) {
              app.navigation.load_progress[e.tab] = LoadProgress{};
              app.profile.status = "The page engine stopped. Reload the tab to try again.";
            },
            [&](engine::FaviconLoaded& e) {
              // Premultiplied RGBA as the engine delivers it.
              ImTextureID id = ui::texture_store().create("favicon-" + std::to_string(e.tab), e.width, e.height,
                                                          e.pixels, ui::PixelFormat::Rgba);
              // Without a new texture the tab keeps the icon it has. Otherwise the old one is
              // queued for freeing before its entry is overwritten, as its id would be lost after
              // that.
              if (!id) return;
              if (auto it = app.window.favicons.find(e.tab); it != app.window.favicons.end())
                app.window.textures_to_free.push_back(it->second);
              app.window.favicons[e.tab] = id;
            },
            [&](engine::DownloadHandoff& e) {
              // The address the tab was sent to is a file, not a page: the
              // tab stays with the page it shows.
              if (const core::Tab* tab = find_tab(app, e.tab); tab && same_address(e.address, tab->address)) {
                // This must run before the address is moved into the request, because the test
                // above reads it. The address bar is synced only for the active tab, after the
                // tab's address has been put back.
                keep_page_still_shown(app, e.tab);
                if (e.tab == app.profile.tabs.active) sync_address_text(app.ui, app.profile.tabs);
              }
              downloads::DownloadRequest request;
              request.url = std::move(e.address);
              request.suggested_name = std::move(e.suggested_name);
              // An empty referrer or user agent leaves the optional field unset rather than set to
              // an empty string.
              if (!e.referrer.empty()) request.referer = std::move(e.referrer);
              request.cookie = std::move(e.cookies);
              if (!e.user_agent.empty()) request.user_agent = std::move(e.user_agent);
              lists.downloads.emplace_back(e.tab, std::move(request));
            },
            [&](engine::PermissionRequested& e) { lists.permissions.push_back(std::move(e)); },
            [&](engine::PermissionDismissed& e) {
              // The id may belong to a site question or to a page dialog, so both lists are asked;
              // withdraw_page_dialog does nothing when no waiting dialog has it.
              withdraw_permission_request(app, e.request_id);
              withdraw_page_dialog(app, e.request_id);
            },
            [&](engine::PopupSizeReported& e) {
              // Keeps the popup within 260 to 800 by 160 to 600, whatever the page reports: 1000
              // by 100 becomes 800 by 160.
              app.extensions.popup_size[0] = static_cast<float>(std::clamp(e.width, 260, 800));
              app.extensions.popup_size[1] = static_cast<float>(std::clamp(e.height, 160, 600));
            },
            [&](engine::NewTabRequested& e) { lists.new_tabs.push_back(std::move(e.address)); },
            [&](engine::DevToolsDockRequested& e) {
              if (e.tab == active) app.window.devtools_dock = dock_side(e.side);
            },
            [&](engine::TextSelected& e) {
              // A report can arrive after its page has been replaced; such late ones are dropped,
              // so they cannot put old text over the new page.
              if (!from_current_document(app, e.tab, e.document)) return;
              if (e.text.empty()) {
                app.page.text_selection.reset();
              } else {
                const core::Tab* tab = find_tab(app, e.tab);
                if (!tab) return;
                // The tab's address is kept with the text so that pick_selection_and_popup_prompts
                // can drop the selection once the tab shows another address.
                app.page.text_selection = TextSelection{std::move(e.text), e.tab, e.x, e.y, tab->address};
              }
            },
            [&](engine::VideoFailed& e) {
              if (from_current_document(app, e.tab, e.document)) lists.failed_videos.push_back(std::move(e.address));
            },
            [&](engine::PageDangerFound& e) {
              if (!from_current_document(app, e.tab, e.document)) return;
              // A tab holds one warning at a time, so a later finding, adult content included,
              // replaces this one.
              app.page.warnings[e.tab] =
                  PageWarning{std::move(e.verdict), std::move(e.reasons), e.tab, e.level, false, e.document};
            },
            [&](engine::AdultContentFound& e) {
              if (from_current_document(app, e.tab, e.document)) app.page.warnings[e.tab] = adult_warning(e);
            },
            [&](engine::BlockNotice& e) {
              if (!from_current_document(app, e.tab, e.document)) return;
              app.window.notice =
                  e.kind == "pop-up" ? "Blocked an ad pop-up from " + e.text : "Shield blocked " + e.text;
              app.window.notice_until = now + 6s;
            },
            [&](engine::PopupWindowRequested& e) { lists.popup_windows.push_back(std::move(e)); },
            [&](engine::OpenInPlayer& e) {
              lists.viewers.push_back({"player", e.tab, std::move(e.address)});
            },
            [&](engine::OpenInPdfViewer& e) {
              lists.viewers.push_back({"pdf", e.tab, std::move(e.address)});
            },
            [&](engine::PopupBlocked& e) {
              if (!from_current_document(app, e.tab, e.document)) return;
              // A page may try the same popup repeatedly; one entry per tab and address is enough.
              // The limit of six counts the entries of all tabs together, and further popups are
              // not listed.
              const bool known = std::ranges::any_of(app.page.blocked_popups, [&](const BlockedPopup& b) {
                return b.tab == e.tab && b.address == e.address;
              });
              if (!known && app.page.blocked_popups.size() < kBlockedPopupLimit)
                app.page.blocked_popups.push_back({e.tab, std::move(e.address), e.document});
            },
            [&](engine::PdfSaved& e) { lists.printed_pdfs.push_back(std::move(e)); },
            [&](engine::PasswordFormSeen& e) { lists.password_forms.push_back(e); },
            [&](engine::PasswordSubmitted& e) { lists.passwords.push_back(std::move(e)); },
            [&](engine::ContextMenuRequested& e) {
              // A menu for a background tab would open over the wrong page.
              if (e.tab != active) return;
              app.page.context_menu = PageContextMenu{
                  std::move(e.link), active_address(app), std::move(e.image), std::move(e.selection), e.tab, e.x, e.y,
                  e.editable};
              // The window's copy is built from the stored record because the event's strings have
              // already been moved into it. Both must be set: pick_selection_and_popup_prompts
              // clears either one when the other is gone.
              const PageContextMenu& m = *app.page.context_menu;
              app.ui.context_menu =
                  PendingContextMenu{m.selection, m.page_address, m.link, m.image, m.tab, m.x, m.y, m.editable};
            },
            [&](engine::RequestBlocked&) {},
            [&](engine::PageDialogRequested& e) { take_page_dialog(app, std::move(e), now); },
        },
        event);
  }
}

// Runs after the event loop, when no handler is still working on the tab list. Each list is
// cleared once worked off, so passing the same lists again does not repeat a tab, download or
// question.
void work_off_deferred_events(BrowserApp& app, DeferredEventLists& lists, TimePoint now) {
  for (std::string& address : lists.new_tabs) dispatch_command(app, command::OpenInNewTab{std::move(address)});
  lists.new_tabs.clear();
  for (auto& [tab, request] : lists.downloads) hand_off_download(app, tab, std::move(request), now);
  lists.downloads.clear();
  for (engine::PermissionRequested& request : lists.permissions) ask_site_permission(app, std::move(request), now);
  lists.permissions.clear();
  open_popup_windows(app, std::move(lists.popup_windows));
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  lists.popup_windows.clear();
  work_off_page_follow_ups(app, lists);
}

// Requests beyond four open popup windows, without a running engine or with an address that does
// not parse are skipped one by one; the rest of the batch still goes on.
void open_popup_windows(BrowserApp& app, std::vector<engine::PopupWindowRequested> requests) {
  for (engine::PopupWindowRequested& request : requests) {
    if (app.page.popup_windows.size() >= 4 || !app.engine) continue;
    auto url = base::parse_url(request.address);
    if (!url) continue;
    // Counted up only after the checks, so skipped requests use no id, and each window gets a key
    // of its own for the engine's events to name.
    ++app.page.next_popup_id;
    const std::uint64_t key = engine::popup_window_key(app.page.next_popup_id);
    engine::navigate_tab(*app.engine, key, std::move(*url));
    if (auto it = app.engine->browsers.find(key); it != app.engine->browsers.end() && it->second.browser) {
      // get_host hands over a reference that must be given back, hence the release below. The CEF
      // struct's function pointers are tested before each call, as they may be null.
      cef_browser_host_t* host = it->second.browser->get_host(it->second.browser.get());
      if (host) {
        // A zero tells the browser it is visible; this comes before it is given the focus.
        if (host->was_hidden) host->was_hidden(host, 0);
        if (host->set_focus) host->set_focus(host, 1);
        if (host->base.release) host->base.release(&host->base);
      }
    }
    // Its page has the keyboard, as its window comes to the front with it.
    app.page.popup_windows.push_back(PopupWindow{
        std::nullopt, request.address, {}, key, request.width, request.height, true, false, request.address});
  }
}

// Turns the tab into a viewer for the document, in place: address and title are swapped, and the
// page it came from is noted as a step for Back. The texture cleanup runs even if the tab is not
// found.
void open_in_viewer(BrowserApp& app, std::uint64_t tab_id, std::string_view viewer, std::string_view address) {
  const std::string shown = search::viewer_address(viewer, address);
  const std::size_t slash = address.rfind('/');
  const std::string name = first_characters(slash == std::string_view::npos ? address : address.substr(slash + 1), 40);
  if (core::Tab* tab = find_tab(app, tab_id)) {
    // The exchange saves the old address while setting the viewer's, because note_tab_step needs
    // the page being left after the tab has already changed.
    std::string from = std::exchange(tab->address, shown);
    std::string from_title = std::exchange(tab->title, std::string(viewer == "pdf" ? "PDF" : "Video") + ": " + name);
    // Sent to the document itself (its address typed): Back returns to
    // the page the tab showed before, not to the document's address.
    const auto& left = app.page.dialogs.left_pages;
    if (auto it = left.find(tab_id); it != left.end() && same_address(std::string(address), from)) {
      from = it->second.address;
      from_title = it->second.title;
    }
    note_tab_step(app, tab_id, from, from_title);
  }
  // The picture of the page no longer belongs to this tab. Its texture is queued before the entry
  // is erased, since the entry holds the id needed to free it.
  if (auto it = app.window.page_textures.find(tab_id); it != app.window.page_textures.end()) {
    app.window.textures_to_free.push_back(it->second);
    app.window.page_textures.erase(it);
  }
  if (tab_id == app.profile.tabs.active) sync_address_text(app.ui, app.profile.tabs);
}

void flush_history_titles(BrowserApp& app) {
  // Takes the whole queue and leaves an empty one, so each title is tried once; a failed update is
  // reported in the status and not queued again.
  auto queued = std::exchange(app.navigation.queued_history_titles, {});
  for (const auto& [tab, entry] : queued) {
    if (auto updated = core::update_history_title(app.profile.database, entry.first, entry.second); !updated)
      app.profile.status = core::store_error_message(updated.error());
  }
}

}  // namespace kelvarin::app
