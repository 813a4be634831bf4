// A page's requests for the camera, microphone, location, notifications and
// the clipboard become PermissionRequested events; the callback waits in the
// UI thread's table until the user answers. Sites that are not secure, and
// kinds the browser never grants, are refused at once. UI thread.

#include "handler_bodies.h"
#include "kelvarin/engine/permission_callbacks.h"
#include "kelvarin/engine/permission_prompts.h"

namespace kelvarin::engine {

// Path, query and fragment are dropped, and a port is added only when the parser reports one. Text
// without a host comes back unchanged, so the result is not always an origin.
std::string site_origin(std::string_view text) {
  auto url = base::parse_url(text);
  if (!url || !url->has_host()) return std::string(text);
  std::string out;
  out.append(url->scheme()).append("://").append(url->hostname());
  if (!url->port().empty()) out.append(":").append(url->port());
  return out;
}

// Plain http passes for these two host names only, on whatever port, since hostname() leaves the
// port out. Text that does not parse or has no host is refused.
bool may_ask_for_permission(std::string_view site) {
  auto url = base::parse_url(site);
  if (!url || !url->has_host()) return false;
  if (url->scheme() == "https") return true;
  return url->scheme() == "http" && (url->hostname() == "localhost" || url->hostname() == "127.0.0.1");
}

// The kinds come out in table order, and a mask of two bits gives its kind once: 0x1002 meets 0x6
// and 0x1000 and yields 0, 1. Bits outside the table are ignored, so a request of nothing else
// gives an empty list.
std::vector<uint8_t> prompt_kinds(uint32_t requested) {
  static constexpr std::pair<uint32_t, uint8_t> kTable[] = {{0x6, 0}, {0x1000, 1}, {0x100, 2}, {0x8000, 3}, {0x10, 4}};
  std::vector<uint8_t> kinds;
  for (auto [mask, kind] : kTable)
    if (requested & mask) kinds.push_back(kind);
  return kinds;
}

namespace bodies {

void ask_permission(const ViewData& data, std::optional<uint64_t> prompt_id, const cef_string_t* origin,
                    uint32_t requested, cef_permission_prompt_callback_t* callback) {
  if (!callback) return;
  const std::string site = site_origin(cef_string_to_string(origin));
  std::vector<uint8_t> kinds = prompt_kinds(requested);
  // A refusal is answered on the spot; nothing is kept and the window hears nothing of it.
  if (kinds.empty() || !may_ask_for_permission(site)) {
    if (callback->cont) callback->cont(callback, CEF_PERMISSION_RESULT_DENY);
    return;
  }
  const uint64_t id = next_permission_request_id();
  // The callback is kept before the event goes out, so an answer finds its entry.
  keep_permission_prompt(id, CefPtr<cef_permission_prompt_callback_t>::share(callback), prompt_id.value_or(0));
  push_engine_event(*data.shared, PermissionRequested{data.view->tab_id, site, std::move(kinds), id});
}

void ask_media_access(const ViewData& data, const cef_string_t* origin, uint32_t requested,
                      cef_media_access_callback_t* callback) {
  if (!callback) return;
  const std::string site = site_origin(cef_string_to_string(origin));
  std::vector<uint8_t> kinds;
  if (requested & CEF_MEDIA_PERMISSION_DEVICE_AUDIO_CAPTURE) kinds.push_back(1);
  if (requested & CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE) kinds.push_back(0);
  // One bit besides camera and microphone refuses the whole request, even when those two are asked
  // for as well. Here unknown bits are not ignored as they are in prompt_kinds.
  const bool desktop =
      (requested & ~uint32_t(CEF_MEDIA_PERMISSION_DEVICE_AUDIO_CAPTURE | CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE)) !=
      0;
  if (desktop || kinds.empty() || !may_ask_for_permission(site)) {
    if (callback->cancel) callback->cancel(callback);
    return;
  }
  const uint64_t id = next_permission_request_id();
  // After the check above the mask holds device bits only, and allowing the request hands exactly
  // this mask back.
  keep_media_access_request(id, CefPtr<cef_media_access_callback_t>::share(callback), requested);
  push_engine_event(*data.shared, PermissionRequested{data.view->tab_id, site, std::move(kinds), id});
}

// A prompt the user already answered has left the table, so its late dismissal finds nothing and
// sends no event.
void dismiss_permission(const ViewData& data, uint64_t prompt_id) {
  if (auto id = forget_permission_prompt(prompt_id)) push_engine_event(*data.shared, PermissionDismissed{*id});
}

}  // namespace bodies
}  // namespace kelvarin::engine
