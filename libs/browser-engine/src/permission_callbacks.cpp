#include "kelvarin/engine/permission_callbacks.h"

#include <atomic>
#include <map>
#include <variant>

#include "kelvarin/engine/records.h"

namespace kelvarin::engine {
namespace {

struct PromptEntry {
  CefPtr<cef_permission_prompt_callback_t> callback;
  uint64_t prompt_id = 0;
};
struct MediaEntry {
  CefPtr<cef_media_access_callback_t> callback;
  uint32_t mask = 0;
};
using Entry = std::variant<PromptEntry, MediaEntry>;

// Owned by the thread that uses it (the UI thread).
std::map<uint64_t, Entry>& table() {
  thread_local std::map<uint64_t, Entry> entries;
  return entries;
}

}  // namespace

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
  Entry entry = std::move(it->second);
  t.erase(it);
  if (auto* p = std::get_if<PromptEntry>(&entry)) {
    if (p->callback && p->callback->cont)
      p->callback->cont(p->callback.get(), allow ? CEF_PERMISSION_RESULT_ACCEPT : CEF_PERMISSION_RESULT_DENY);
  } else if (auto* m = std::get_if<MediaEntry>(&entry)) {
    if (m->callback) {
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

}  // namespace kelvarin::engine
