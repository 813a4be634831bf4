// Console messages tagged with the tab's nonce: the page agent's reports and
// the requests of the browser's generated pages. Tagged messages are never
// logged. A page can read its tab's nonce, so every report is page input:
// texts are capped, facts are tied to the tab's own current address, and
// only a one-time token that web pages never see grants a certificate
// exception or a Shield bypass. The page agent's reports also carry their
// document's token: a document being left reports about nothing, and each
// event a report raises names the document its token was checked against
// as it arrived, so the window never applies it to a later one. Runs on
// the UI thread.

#include <nlohmann/json.hpp>

#include "handler_bodies.h"
#include "kelvarin/base/json.h"
#include "kelvarin/base/text.h"
#include "kelvarin/engine/page_bridge.h"
#include "kelvarin/engine/password_report.h"
#include "kelvarin/engine/render_display.h"
#include "kelvarin/shield/adult.h"
#include "kelvarin/shield/threat_lists.h"
#include "kelvarin/shield/verdict.h"

namespace kelvarin::engine {
namespace {

constexpr size_t kSecretLimit = 512;  // user names and passwords
constexpr size_t kSelectionLimit = 600;
constexpr size_t kTitleSampleLimit = 200;
constexpr size_t kTextSampleLimit = 6000;

const base::Json& member(const base::Json& v, const char* name) {
  static const base::Json none;
  if (!v.is_object()) return none;
  auto it = v.find(name);
  return it == v.end() ? none : *it;
}

std::string text_member(const base::Json& v, const char* name) {
  const base::Json& m = member(v, name);
  return m.is_string() ? m.get<std::string>() : std::string();
}

float number_member(const base::Json& v, const char* name) {
  const base::Json& m = member(v, name);
  return m.is_number() ? m.get<float>() : 0.0f;
}

std::optional<base::Url> current_address(const bodies::ViewData& data) {
  std::lock_guard lock(data.view->address_mutex);
  return data.view->address;
}

// The one value after the kind word; whitespace around it is allowed.
std::optional<base::Json> read_value(std::string_view text) {
  auto v = base::parse_json_strict(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

void on_save(const bodies::ViewData& data, uint64_t document, std::string_view json) {
  // Read by our own reader, so no parser keeps an unwiped copy of the password.
  auto report = read_password_report(json);
  if (!report || report->password.empty()) return;
  std::string cut = first_code_points(report->password.view(), kSecretLimit);
  push_engine_event(*data.shared, PasswordSubmitted{data.view->tab_id, first_code_points(report->user, kSecretLimit),
                                                    SecretText(std::move(cut)), document});
}

void on_selection(const bodies::ViewData& data, uint64_t document, std::string_view json) {
  auto v = read_value(json);
  if (!v) return;
  push_engine_event(*data.shared,
                    TextSelected{data.view->tab_id, first_code_points(text_member(*v, "t"), kSelectionLimit),
                                 int32_t(number_member(*v, "x")), int32_t(number_member(*v, "y")), document});
}

void on_video(const bodies::ViewData& data, uint64_t document, std::string_view json) {
  auto v = read_value(json);
  if (!v) return;
  const base::Json& u = member(*v, "u");
  if (!u.is_string()) return;
  auto url = base::parse_url(u.get<std::string>());
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return;
  // The report opens a tab: like a pop-up it needs the user's own recent
  // input to this page, and a document opens the player at most once.
  if (!has_recent_input(*data.view)) return;
  {
    std::lock_guard lock(data.view->document_mutex);
    if (data.view->opened_player) return;
    data.view->opened_player = true;
  }
  push_engine_event(*data.shared, VideoFailed{data.view->tab_id, url->href(), document});
}

void on_player_offer(const bodies::ViewData&, cef_browser_t* browser) {
  if (!page_flags().better_video_controls.load() || !browser || !browser->get_main_frame) return;
  CefPtr<cef_frame_t> frame = CefPtr<cef_frame_t>::adopt(browser->get_main_frame(browser));
  if (!frame || !frame->execute_java_script) return;
  CefText code = to_cef_text(player_upgrade_script());
  frame->execute_java_script(frame.get(), code.get(), nullptr, 0);
}

void on_safety_report(const bodies::ViewData& data, uint64_t document, std::string_view json) {
  if (!page_flags().warn_pages.load()) return;
  auto signals = parse_page_signals(json);
  if (!signals) return;
  auto address = current_address(data);
  signals->host = address && address->has_host() ? std::string(address->hostname()) : std::string();
  signals->title = first_code_points(signals->title, 120);
  signals->foreign_form = first_code_points(signals->foreign_form, 253);
  auto verdict = shield::check_page(*signals);
  if (!verdict) return;
  shield::shield_counters().risky_pages_flagged.fetch_add(1);
  push_engine_event(*data.shared,
                    PageDangerFound{data.view->tab_id, verdict->headline, verdict->details, verdict->level, document});
}

void on_adult_sample(const bodies::ViewData& data, uint64_t document, std::string_view json) {
  if (!shield::adult_warning()) return;
  auto v = read_value(json);
  if (!v) return;
  auto address = current_address(data);
  const std::string host = address && address->has_host() ? std::string(address->hostname()) : std::string();
  const std::string path = address ? std::string(address->pathname()) : std::string();
  const std::string title = first_code_points(text_member(*v, "title"), kTitleSampleLimit);
  const std::string text = first_code_points(text_member(*v, "text"), kTextSampleLimit);
  const std::vector<std::string> keywords = shield::adult_keywords();
  auto matches = shield::check_adult_content(host, path, title, text, keywords);
  if (!matches) return;
  shield::shield_counters().risky_pages_flagged.fetch_add(1);
  push_engine_event(*data.shared, AdultContentFound{data.view->tab_id, std::move(*matches), document});
}

void on_form(const bodies::ViewData& data, uint64_t document, std::string_view json) {
  auto v = read_value(json);
  const base::Json& has = v ? member(*v, "has") : member(base::Json(), "has");
  push_engine_event(*data.shared, PasswordFormSeen{data.view->tab_id, has.is_boolean() && has.get<bool>(), document});
}

// "trust" and "allow" come only from the browser's own pages: the token
// names the tab, the kind and the host the page was built for.
std::optional<TrustedPageGrant> redeem(const bodies::ViewData& data, std::string_view kind, std::string_view json) {
  auto v = read_value(json);
  if (!v) return std::nullopt;
  const base::Json& h = member(*v, "h");
  const base::Json& t = member(*v, "t");
  if (!h.is_string() || !t.is_string()) return std::nullopt;
  auto grant = redeem_page_token(*data.shared, data.view->tab_id, kind, t.get<std::string>());
  if (!grant || !base::ascii_iequals(grant->host, h.get<std::string>())) return std::nullopt;
  return grant;
}

void on_trust(const bodies::ViewData& data, std::string_view json) {
  auto grant = redeem(data, "trust", json);
  if (!grant) return;
  std::lock_guard lock(data.shared->exceptions_mutex);
  data.shared->certificate_exceptions.insert(
      certificate_exception_key(base::ascii_lowercase(grant->host), grant->certificate));
}

void on_allow(const bodies::ViewData& data, std::string_view json) {
  auto grant = redeem(data, "allow", json);
  if (!grant) return;
  shield::allow_host(grant->host);
}

}  // namespace

namespace bodies {

int handle_console_message(const ViewData& data, cef_browser_t* browser, const cef_string_t* message) {
  if (!message) return 0;
  // A password may sit in the message: the UTF-8 copy is wiped when dropped.
  SecretText text = cef_string_to_secret(message);
  const std::string tag = page_tag(data.view->tab_id);
  std::string_view rest = text.view();
  if (!rest.starts_with(tag)) return 0;
  rest.remove_prefix(tag.size());

  struct Kind {
    std::string_view word;
    void (*run)(const ViewData&, cef_browser_t*, uint64_t document, std::string_view);
  };
  static constexpr Kind kKinds[] = {
      {"form", [](const ViewData& d, cef_browser_t*, uint64_t doc, std::string_view j) { on_form(d, doc, j); }},
      {"adult",
       [](const ViewData& d, cef_browser_t*, uint64_t doc, std::string_view j) { on_adult_sample(d, doc, j); }},
      {"plyr", [](const ViewData& d, cef_browser_t* b, uint64_t, std::string_view) { on_player_offer(d, b); }},
      {"trust", [](const ViewData& d, cef_browser_t*, uint64_t, std::string_view j) { on_trust(d, j); }},
      {"allow", [](const ViewData& d, cef_browser_t*, uint64_t, std::string_view j) { on_allow(d, j); }},
      {"sec", [](const ViewData& d, cef_browser_t*, uint64_t doc, std::string_view j) { on_safety_report(d, doc, j); }},
      {"vid", [](const ViewData& d, cef_browser_t*, uint64_t doc, std::string_view j) { on_video(d, doc, j); }},
      {"sel", [](const ViewData& d, cef_browser_t*, uint64_t doc, std::string_view j) { on_selection(d, doc, j); }},
      {"save", [](const ViewData& d, cef_browser_t*, uint64_t doc, std::string_view j) { on_save(d, doc, j); }},
  };
  // The browser's own pages redeem one-time tokens; everything else is the
  // page agent's and counts only from the document it was injected into,
  // which is the one current now, as the report arrives.
  const bool own_page = rest.starts_with("trust") || rest.starts_with("allow");
  uint64_t document = 0;
  if (!own_page) {
    const PageDocument current = current_document(*data.view);
    const std::string prefix = current.token + ":";
    if (!rest.starts_with(prefix)) return 1;
    rest.remove_prefix(prefix.size());
    document = current.serial;
  }
  for (const Kind& kind : kKinds) {
    if (rest.starts_with(kind.word)) {
      const bool redeeming = kind.word == "trust" || kind.word == "allow";
      if (redeeming == own_page) kind.run(data, browser, document, rest.substr(kind.word.size()));
      break;
    }
  }
  return 1;
}

}  // namespace bodies
}  // namespace kelvarin::engine
