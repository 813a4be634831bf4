/*
 * Holds Chromium's unanswered callbacks until the user answers or the request is withdrawn. The
 * keep functions file each under an id from next_permission_request_id, the same id the window
 * gets in its event and hands back with the answer. The reply functions take the entry out of the
 * table before they call it, while the forget functions drop it uncalled. The table belongs to the
 * calling thread, so an entry can only be answered or forgotten on the thread that kept it.
 */
#include "kelvarin/engine/permission_callbacks.h"

#include <atomic>
#include <map>
#include <variant>

#include "kelvarin/engine/records.h"

namespace kelvarin::engine {
namespace {

struct PromptEntry {
  CefPtr<cef_permission_prompt_callback_t> callback;
  // Chromium's own number for the prompt, distinct from the request id that keys the table;
  // ask_permission stores 0 when there is none.
  uint64_t prompt_id = 0;
};
struct MediaEntry {
  CefPtr<cef_media_access_callback_t> callback;
  // The permissions asked for, handed back unchanged when the user allows them.
  uint32_t mask = 0;
};
struct DialogEntry {
  CefPtr<cef_jsdialog_callback_t> callback;
  uint64_t tab = 0;
};
using Entry = std::variant<PromptEntry, MediaEntry, DialogEntry>;

// Owned by the thread that uses it (the UI thread).
std::map<uint64_t, Entry>& table() {
  thread_local std::map<uint64_t, Entry> entries;
  return entries;
}

}  // namespace

// Counts from 1. Prompts, media requests and dialogs draw from this one counter because they share
// one table, where an equal id would replace a waiting entry.
uint64_t next_permission_request_id() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1) + 1;
}

void keep_permission_prompt(uint64_t request_id, CefPtr<cef_permission_prompt_callback_t> callback,
                            uint64_t prompt_id) {
  table().insert_or_assign(request_id, Entry(PromptEntry{std::move(callback), prompt_id}));
}

void keep_media_access_request(uint64_t request_id, CefPtr<cef_media_access_callback_t> callback, uint32_t mask) {
  table().insert_or_assign(request_id, Entry(MediaEntry{std::move(callback), mask}));
}

// The table is keyed by request id, so a prompt id has to be searched for. The request id is
// copied before the erase, which makes the iterator invalid.
std::optional<uint64_t> forget_permission_prompt(uint64_t prompt_id) {
  auto& t = table();
  for (auto it = t.begin(); it != t.end(); ++it) {
    if (auto* p = std::get_if<PromptEntry>(&it->second); p && p->prompt_id == prompt_id) {
      uint64_t id = it->first;
      t.erase(it);
      return id;
    }
  }
  return std::nullopt;
}

bool reply_permission_request(uint64_t request_id, bool allow) {
  auto& t = table();
  auto it = t.find(request_id);
  if (it == t.end()) return false;
  // The entry leaves the table before its callback runs, so a call back into this code cannot
  // answer it twice or upset an iterator.
  Entry entry = std::move(it->second);
  t.erase(it);
  if (auto* p = std::get_if<PromptEntry>(&entry)) {
    if (p->callback && p->callback->cont)
      p->callback->cont(p->callback.get(), allow ? CEF_PERMISSION_RESULT_ACCEPT : CEF_PERMISSION_RESULT_DENY);
  } else if (auto* d = std::get_if<DialogEntry>(&entry)) {
    // A dialog answered this way counts as cancelled even when allow is true; accepting one, with
    // its text, goes through reply_page_dialog.
    if (d->callback && d->callback->cont) d->callback->cont(d->callback.get(), 0, nullptr);
  } else if (auto* m = std::get_if<MediaEntry>(&entry)) {
    if (m->callback) {
      // Allowing grants the whole kept mask, camera and microphone together if both were asked
      // for; there is no partial answer.
      if (allow && m->callback->cont)
        m->callback->cont(m->callback.get(), m->mask);
      else if (!allow && m->callback->cancel)
        m->callback->cancel(m->callback.get());
    }
  }
  return true;  // the callback is released with `entry`
}

bool reply_permission_request(Engine&, uint64_t request_id, bool allow) {
  return reply_permission_request(request_id, allow);
}

size_t kept_permission_callbacks() { return table().size(); }

void keep_page_dialog(uint64_t request_id, CefPtr<cef_jsdialog_callback_t> callback, uint64_t tab) {
  table().insert_or_assign(request_id, Entry(DialogEntry{std::move(callback), tab}));
}

// An id that belongs to a permission request gives false and leaves that request waiting.
bool reply_page_dialog(uint64_t request_id, bool ok, std::string_view text) {
  auto& t = table();
  auto it = t.find(request_id);
  if (it == t.end() || !std::holds_alternative<DialogEntry>(it->second)) return false;
  DialogEntry entry = std::get<DialogEntry>(std::move(it->second));
  t.erase(it);
  if (entry.callback && entry.callback->cont) {
    // Text is passed on only with an accepted dialog. The converted string must outlive the call,
    // which gets a pointer into it.
    CefText input = to_cef_text(ok ? text : std::string_view());
    entry.callback->cont(entry.callback.get(), ok ? 1 : 0, input.get());
  }
  return true;
}

void cancel_page_dialogs(uint64_t tab) {
  // The ids are gathered first, because each reply erases from the table and would break a loop
  // still walking it.
  std::vector<uint64_t> ids;
  for (const auto& [id, entry] : table())
    if (auto* d = std::get_if<DialogEntry>(&entry); d && d->tab == tab) ids.push_back(id);
  for (uint64_t id : ids) reply_page_dialog(id, false, "");
}

// Unlike cancel_page_dialogs this calls no callback; the ids go back so that page_dialog_closed
// can dismiss each dialog in the window.
std::vector<uint64_t> forget_page_dialogs(uint64_t tab) {
  std::vector<uint64_t> ids;
  std::erase_if(table(), [&](const auto& item) {
    auto* d = std::get_if<DialogEntry>(&item.second);
    if (!d || d->tab != tab) return false;
    ids.push_back(item.first);
    return true;
  });
  return ids;
}

}  // namespace kelvarin::engine
