/*
 * Turns an address bar input into what the active tab shows and, for web addresses, into the
 * address to load. The resolved input has three outcomes: a refusal only sets the status, an
 * internal page changes the tab and returns nothing, and a web address is upgraded, shown and
 * returned. An empty result therefore means that there is no web address to load, not that
 * something failed. Bookmarking reads the address and title stored in the active tab.
 */
#include "kelvarin/core/navigation.h"

#include <variant>

#include "kelvarin/base/text.h"
#include "kelvarin/base/url.h"
#include "kelvarin/privacy/request_policy.h"
#include "kelvarin/search/input_resolution.h"
#include "kelvarin/search/viewer_address.h"
#include "kelvarin/tabs/tab_list.h"

namespace kelvarin::core {

using tabs::kNewTabTitle;

namespace {

// Counted in code points, not bytes.
constexpr std::size_t kMaxDisplayNameChars = 40;

std::string_view refusal_sentence(search::InputStatus status) {
  switch (status) {
    case search::InputStatus::InvalidAddress: return "The address is invalid.";
    case search::InputStatus::EmbeddedCredentials: return "Embedded credentials are not allowed in addresses.";
    case search::InputStatus::TooLong: return "The address is too long.";
    // Shares the sentence after the switch, which also serves any status without a case of its
    // own.
    case search::InputStatus::RestrictedProtocol: break;
  }
  return "This address uses a restricted protocol.";
}

// The last path segment of the document (query and fragment included),
// read as a form-encoded text: the name of its first pair.
std::string viewer_display_name(std::string_view inner) {
  // A slash inside the query counts as well. For "docs/my+file.pdf" the last part is
  // "my+file.pdf", and form decoding turns it into "my file.pdf"; for "a.pdf?x=1" the first name
  // is "a.pdf?x".
  const std::size_t slash = inner.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? inner : inner.substr(slash + 1);
  const auto pairs = base::form_urlencoded_parse(last);
  std::string name = pairs.empty() ? std::string(last) : pairs.front().first;
  std::size_t pos = 0;
  // pos advances by whole code points, so the cut never splits a multi-byte character. A shorter
  // name ends the loop at its own end and stays whole.
  for (std::size_t chars = 0; pos < name.size() && chars < kMaxDisplayNameChars; ++chars) {
    base::next_code_point(name, pos);
  }
  name.resize(pos);
  return name;
}

}  // namespace

std::string internal_page_title(std::string_view page) {
  if (page == "home") return std::string(kNewTabTitle);
  if (auto viewer = search::unwrap_viewer_address(page)) {
    // The display name is cut from the parsed document address.
    auto parsed = base::parse_url(viewer->source);
    // A source that does not parse is used as it was written, so the page still gets a title.
    const std::string inner = parsed ? parsed->href() : viewer->source;
    std::string title = viewer->viewer == search::kPdfViewer ? "PDF" : "Video";
    title += ": ";
    title += viewer_display_name(inner);
    return title;
  }
  return std::string(page);
}

std::optional<std::string> prepare_navigation(core::Profile& profile, std::string_view input) {
  return prepare_navigation(profile, search::resolve_input(input));
}

std::optional<std::string> prepare_navigation(core::Profile& profile, const search::ResolvedInput& resolved) {
  // The tab keeps its address and title; only the status changes.
  if (auto* refused = std::get_if<search::Refused>(&resolved)) {
    profile.status = std::string(refusal_sentence(refused->status));
    return std::nullopt;
  }
  if (auto* internal = std::get_if<search::InternalPage>(&resolved)) {
    show_in_active_tab(profile, std::string(base::kInternalScheme) + internal->page,
                       internal_page_title(internal->page));
    return std::nullopt;
  }
  auto& web = std::get<search::WebAddress>(resolved);
  // Title, tab address and result all come from the upgraded address, so the tab shows what is
  // going to be loaded.
  const base::Url upgraded = privacy::upgrade_navigation_address(web.url, profile.settings.privacy);
  // Only a notice: the navigation goes on.
  if (web.punycode_host) profile.status = std::string(search::kPunycodeNotice);
  const bool has_host = upgraded.has_host() && upgraded.host_kind() != base::HostKind::Empty;
  show_in_active_tab(profile, upgraded.href(), has_host ? std::string(upgraded.hostname()) : std::string("Website"));
  return upgraded.href();
}

// Changes the tab's record and loads nothing; that is left to the caller of prepare_navigation.
void show_in_active_tab(core::Profile& profile, std::string address, std::string title) {
  Tab& tab = active_tab_mut(profile.tabs);
  tab.address = std::move(address);
  tab.title = std::move(title);
}

void bookmark_active_tab(core::Profile& profile) {
  const Tab& tab = active_tab(profile.tabs);
  auto stored = core::add_bookmark(profile.database, tab.address, tab.title);
  profile.status = stored ? std::string("Bookmark saved locally.") : core::store_error_message(stored.error());
}

}  // namespace kelvarin::core
