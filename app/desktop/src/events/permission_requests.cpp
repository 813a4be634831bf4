// Site questions: what pages ask for (camera, microphone, location,
// notifications, clipboard) and the window's own question about a site
// that starts one download after another. Decided by the settings where
// they can, else kept for the user until answered or withdrawn.
#include <algorithm>

#include "kelvarin/core/site_permissions.h"
#include "kelvarin/engine/permission_callbacks.h"
#include "kelvarin/tabs/tab_list.h"
#include "events/page_events.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;

// Doubles as the index of "Multiple downloads" in kind_label's table. Engine questions use 0 to 4,
// so this value marks a question as the window's own.
constexpr std::uint8_t kSeveralDownloads = 5;
constexpr std::string_view kExtraDownloadsBlocked = "Blocked extra downloads from this site.";

// The kind is used directly as the index, so the order of the labels is fixed. A number past the
// table, such as 6, gives "Permission" instead of reading beyond its end.
std::string_view kind_label(std::uint8_t kind) {
  static constexpr std::string_view labels[] = {"Camera",        "Microphone", "Location",
                                                "Notifications", "Clipboard",  "Multiple downloads"};
  return kind < std::size(labels) ? labels[kind] : std::string_view("Permission");
}

// Kinds 0 and 1 give "Camera and Microphone"; an empty list gives an empty string.
std::string joined_labels(const std::vector<std::uint8_t>& kinds) {
  std::string out;
  for (std::uint8_t k : kinds) {
    if (!out.empty()) out += " and ";
    out += kind_label(k);
  }
  return out;
}

// The text after the first "://" up to a second one; the whole origin without it.
std::string_view host_part(std::string_view origin) {
  auto at = origin.find("://");
  if (at == std::string_view::npos) return origin;
  std::string_view rest = origin.substr(at + 3);
  return rest.substr(0, rest.find("://"));
}

void set_notice(BrowserApp& app, std::string text, std::chrono::seconds lasting, TimePoint now) {
  app.window.notice = std::move(text);
  app.window.notice_until = now + lasting;
}

void reply(BrowserApp& app, std::uint64_t request_id, bool allow) {
  if (app.engine) engine::reply_permission_request(*app.engine, request_id, allow);
}

}  // namespace

std::uint64_t new_permission_request_id() { return engine::next_permission_request_id(); }

// Starts a tab's download at once unless it closely follows another one from the same tab. Then
// the site's remembered choice decides, and without one the download is held in a question until
// answer_permission_request starts or drops it.
void hand_off_download(BrowserApp& app, std::uint64_t tab, downloads::DownloadRequest request, TimePoint now) {
  bool repeat = false;
  if (auto it = app.page.last_download_at.find(tab); it != app.page.last_download_at.end())
    repeat = now < it->second || now - it->second < 12s;
  // Written for every download, also those later held or blocked, so the 12 seconds run from the
  // latest one. Downloads at 0, 10 and 20 seconds make the second and third repeats, though the
  // third comes 20 seconds after the first.
  app.page.last_download_at[tab] = now;
  const core::Tab* page = find_tab(app, tab);
  const std::optional<std::string> site = core::site_key(page ? page->address : std::string());
  // Without a site there is no key to look up or remember a choice under, so the download starts
  // even when it is a repeat.
  if (!site || !repeat) {
    start_download(app, std::move(request));
    return;
  }
  switch (core::site_permission(app.profile.settings, *site, core::PermissionKind::MultipleDownloads)) {
    case core::StoredPermission::Allowed: start_download(app, std::move(request)); return;
    case core::StoredPermission::Blocked: set_notice(app, std::string(kExtraDownloadsBlocked), 5s, now); return;
    case core::StoredPermission::NotSet: break;
  }
  // A question already waiting in this tab takes the download too, so a burst of downloads leaves
  // one question and one answer settles them all.
  for (PermissionRequest& r : app.page.permission_requests) {
    if (r.tab == tab && std::ranges::find(r.kinds, kSeveralDownloads) != r.kinds.end()) {
      r.held_downloads.emplace_back(tab, std::move(request));
      return;
    }
  }
  PermissionRequest question{*site, {kSeveralDownloads}, {}, new_permission_request_id(), tab, {}};
  // A non-empty held_downloads also tells the other functions here that no engine callback waits
  // behind this question.
  question.held_downloads.emplace_back(tab, std::move(request));
  app.page.permission_requests.push_back(std::move(question));
}

// Settles the request in a fixed order: a kind blocked for all sites refuses it, then the site's
// remembered choices are read, and only a kind without a choice leads to a question. Each path
// replies once, or keeps the id so that a later answer can.
void ask_site_permission(BrowserApp& app, engine::PermissionRequested request, TimePoint now) {
  const core::Settings& settings = app.profile.settings;
  for (std::uint8_t kind : request.kinds) {
    const std::string_view name = core::permission_name(static_cast<core::PermissionKind>(kind));
    // One blocked kind refuses the whole request, because the engine takes a single yes or no for
    // all its kinds.
    if (std::ranges::find(settings.blocked_permissions, name) != settings.blocked_permissions.end()) {
      set_notice(app,
                 joined_labels(request.kinds) + " request from " + std::string(host_part(request.origin)) +
                     " was blocked (Settings > Site permissions).",
                 8s, now);
      reply(app, request.request_id, false);
      return;
    }
  }
  bool unset = false, blocked = false;
  for (std::uint8_t kind : request.kinds) {
    switch (core::site_permission(settings, request.origin, static_cast<core::PermissionKind>(kind))) {
      case core::StoredPermission::NotSet: unset = true; break;
      case core::StoredPermission::Blocked: blocked = true; break;
      case core::StoredPermission::Allowed: break;
    }
  }
  // Tested before blocked, so a request with one remembered refusal and one undecided kind is
  // still put to the user.
  if (unset) {
    for (PermissionRequest& r : app.page.permission_requests) {
      // The kinds must match in order as well: {0, 1} and {1, 0} stay two questions.
      if (r.tab == request.tab && r.site == request.origin && r.kinds == request.kinds && r.held_downloads.empty()) {
        r.joined.push_back(request.request_id);
        return;
      }
    }
    app.page.permission_requests.push_back(
        PermissionRequest{request.origin, std::move(request.kinds), {}, request.request_id, request.tab, {}});
    return;
  }
  if (blocked) {
    set_notice(app,
               joined_labels(request.kinds) + " blocked for " + std::string(host_part(request.origin)) +
                   " (you chose to remember this; change it in Site info)",
               8s, now);
    reply(app, request.request_id, false);
    return;
  }
  // Reached only when no kind was undecided or blocked.
  reply(app, request.request_id, true);
}

// A withdrawn request that others joined hands the question on to the
// oldest of them.
void withdraw_permission_request(BrowserApp& app, std::uint64_t request_id) {
  // The predicate also edits the entries it keeps. With request 7 joined by 8 and 9, withdrawing 7
  // leaves question 8 joined by 9, while withdrawing 8 leaves 7 joined by 9. No reply is sent for
  // the withdrawn id.
  std::erase_if(app.page.permission_requests, [&](PermissionRequest& r) {
    std::erase(r.joined, request_id);
    if (r.request_id != request_id) return false;
    if (r.joined.empty()) return true;
    r.request_id = r.joined.front();
    r.joined.erase(r.joined.begin());
    return false;
  });
}

void answer_permission_request(BrowserApp& app, std::uint64_t request_id, bool allow, bool remember) {
  auto it = std::ranges::find_if(app.page.permission_requests,
                                 [&](const PermissionRequest& r) { return r.request_id == request_id; });
  // An id that was already answered or withdrawn is ignored, so a question is answered at most
  // once.
  if (it == app.page.permission_requests.end()) return;
  // Moved out and erased before anything acts on the answer, so later changes to the list cannot
  // invalidate what is being worked on.
  PermissionRequest request = std::move(*it);
  app.page.permission_requests.erase(it);
  if (remember) {
    // For kind 5 this stores the choice that hand_off_download looks up at the next repeat.
    for (std::uint8_t kind : request.kinds)
      core::set_site_permission(app.profile.settings, request.site, static_cast<core::PermissionKind>(kind), allow);
    core::save_settings(app.profile);
  }
  // The window's own questions return before the replies below, since the engine never asked under
  // their id.
  const bool several = std::ranges::find(request.kinds, kSeveralDownloads) != request.kinds.end();
  if (!request.held_downloads.empty() || several) {
    if (allow) {
      for (auto& [tab, download] : request.held_downloads) start_download(app, std::move(download));
    } else {
      set_notice(app, std::string(kExtraDownloadsBlocked), 5s, Clock::now());
    }
    return;
  }
  reply(app, request.request_id, allow);
  for (std::uint64_t id : request.joined) reply(app, id, allow);
}

void refuse_requests_of_closed_tabs(BrowserApp& app) {
  // The predicate replies to the engine as it selects an entry, so the ids are answered before the
  // entry that holds them goes.
  std::erase_if(app.page.permission_requests, [&](const PermissionRequest& r) {
    if (find_tab(app, r.tab)) return false;
    // The window's own questions only hold downloads; those go with the tab.
    if (r.held_downloads.empty()) {
      reply(app, r.request_id, false);
      for (std::uint64_t id : r.joined) reply(app, id, false);
    }
    return true;
  });
}

}  // namespace kelvarin::app
