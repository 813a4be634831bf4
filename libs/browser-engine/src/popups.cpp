// Requests for new windows. Chromium never opens one itself: an ad pop-up
// is refused and counted, one without a user gesture waits in the list the
// user can open from, the rest become new tabs or sized pop-up windows.
// Only web addresses ever leave a page this way. UI thread.

#include <charconv>

#include "handler_bodies.h"
#include "kelvarin/base/url.h"
#include "kelvarin/engine/page_bridge.h"
#include "kelvarin/filters/request_matching.h"
#include "kelvarin/privacy/request_policy.h"
#include "kelvarin/privacy/request_stats.h"
#include "kelvarin/privacy/trackers.h"

namespace kelvarin::engine {
namespace {

// Takes the text only as a whole: "+800" gives 800, while "", "800px" and anything beyond 32 bits
// give nullopt. The plus is cut off by hand because from_chars accepts a minus sign but not a
// plus.
std::optional<int32_t> read_i32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Judges the target against two addresses, the tab's page and the frame that opened it, since an
// embedded frame can belong to another site. List matches come first and decide alone; the
// cross-site tests below them decide the rest.
bool is_ad_popup(const bodies::ViewData& data, cef_frame_t* frame, const base::Url& target, bool user_gesture) {
  std::optional<base::Url> page;
  {
    // Held only for the copy, so the rule matching below runs without blocking other users of the
    // address.
    std::lock_guard lock(data.view->address_mutex);
    page = data.view->address;
  }
  std::optional<base::Url> opener;
  if (frame && frame->get_url) {
    if (auto u = base::parse_url(take_userfree_string(frame->get_url(frame)))) opener = std::move(*u);
  }
  if (!opener) opener = page;
  const privacy::PrivacyPolicy policy = data.shared->privacy.load();
  namespace k = filters::kind;
  if (policy.ad_filters) {
    // A rule that would stop the target as a frame inside the page stops it as a pop-up too.
    if ((opener && filters::url_matches_rule(target, *opener, k::popup)) ||
        (page && filters::url_matches_rule(target, *page, k::popup)) ||
        (page && filters::url_matches_rule(target, *page, k::subdocument)))
      return true;
  }
  if (policy.tracker_blocking && target.has_host() && privacy::tracker_match(target.hostname()).category != 5)
    return true;
  if (!page) return false;
  const bool target_cross = privacy::is_third_party(*page, target);
  // With no gesture, crossing to another site is enough, whatever the policy switches say; a
  // same-site target returns false and is left to route_popup's own gesture test.
  if (!user_gesture) return target_cross;
  // After a click, all of it must hold: page a.example, frame b.example and target c.example are
  // mutually third party, and a filter rule matches the frame itself on that page.
  return target_cross && opener && privacy::is_third_party(*page, *opener) &&
         privacy::is_third_party(*opener, target) && policy.ad_filters &&
         filters::url_matches_rule(*opener, *page, k::subdocument);
}

}  // namespace

namespace bodies {

// The ad test runs before the gesture test, so a refused ad never reaches the list the user can
// open from. Each call pushes at most one event.
void route_popup(const ViewData& data, cef_frame_t* frame, const cef_string_t* target_url,
                 cef_window_open_disposition_t disposition, bool user_gesture,
                 const std::optional<cef_popup_features_t>& features) {
  if (!target_url) return;
  const std::string target = cef_string_to_string(target_url);
  if (!base::is_web_address(target)) return;
  const uint64_t tab = data.view->tab_id;
  if (auto url = base::parse_url(target)) {
    if (is_ad_popup(data, frame, *url, user_gesture)) {
      std::optional<base::Url> page;
      {
        std::lock_guard lock(data.view->address_mutex);
        page = data.view->address;
      }
      // The same blocked verdict an ad-filter hit gets in filter_resource_request, apart from its
      // reason.
      const privacy::RequestVerdict verdict{true, 1, std::nullopt, std::string(privacy::kReasonAdPopup)};
      {
        std::lock_guard lock(data.shared->stats_mutex);
        privacy::record_request(data.shared->request_stats[tab], page ? &*page : nullptr, *url, verdict);
      }
      // A full event queue may drop this notice; the count above is already recorded by then.
      push_engine_event(*data.shared, BlockNotice{url->has_host() ? std::string(url->hostname()) : std::string(),
                                                  "pop-up", tab, document_serial(*data.view)});
      return;
    }
  }
  if (!user_gesture) {
    push_engine_event(*data.shared, PopupBlocked{tab, target, document_serial(*data.view)});
    return;
  }
  // Without features even a NEW_POPUP disposition ends as a tab.
  if (features && (disposition == CEF_WOD_NEW_POPUP || features->isPopup)) {
    // A requested width of 100 becomes 240 and 5000 becomes 3000; the default serves only when
    // none was set.
    const int32_t width = features->widthSet ? std::clamp(features->width, 240, 3000) : 800;
    const int32_t height = features->heightSet ? std::clamp(features->height, 240, 3000) : 600;
    push_engine_event(*data.shared, PopupWindowRequested{target, width, height});
    return;
  }
  push_engine_event(*data.shared, NewTabRequested{target});
}

// Returns 1 even for a null or refused address, so the result does not tell whether a tab was
// requested.
int open_aux_link_in_tab(const AuxData& data, const cef_string_t* target_url) {
  if (target_url) {
    std::string target = cef_string_to_string(target_url);
    if (base::is_web_address(target)) push_engine_event(*data.shared, NewTabRequested{std::move(target)});
  }
  return 1;
}

// A title of "kelvarin-popup-size:640,480" reports 640 by 480; other titles are ignored.
void report_popup_size(const std::shared_ptr<EngineShared>& shared, const cef_string_t* title) {
  constexpr std::string_view kPrefix = "kelvarin-popup-size:";
  const std::string text = cef_string_to_string(title);
  if (text.size() < kPrefix.size() || !text.starts_with(kPrefix)) return;
  const std::string_view rest = std::string_view(text).substr(kPrefix.size());
  // Splits at the first comma; a second one stays in the height text, which read_i32 then refuses.
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return;
  auto w = read_i32(rest.substr(0, comma));
  auto h = read_i32(rest.substr(comma + 1));
  if (w && h) push_engine_event(*shared, PopupSizeReported{*w, *h});
}

}  // namespace bodies
}  // namespace kelvarin::engine
