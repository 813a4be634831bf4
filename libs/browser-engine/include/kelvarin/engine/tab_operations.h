#pragma once

// What the dispatcher and the frame update do to a tab's page: loading,
// reloading (and rebuilding a crashed page), history moves, zoom, editing
// commands, DevTools views, reader view, filling a saved sign-in, printing,
// the cache and cookies, the request counters and the security facts, a
// download from the page and the games page. UI thread. Apart from
// navigate_tab and show_html_page, an operation on a tab without a
// browser does nothing; most do nothing for a crashed tab either.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/engine/records.h"

namespace kelvarin::engine {

void navigate_tab(Engine& engine, uint64_t tab, base::Url address);
// Reloads once per 500 ms; a crashed page is built anew on its last address.
void reload_tab(Engine& engine, uint64_t tab);
// False, and nothing happens, when the tab's page has no step that way.
bool go_back(Engine& engine, uint64_t tab);
bool go_forward(Engine& engine, uint64_t tab);
// Adds `step` to the linear zoom factor, kept within 0.25 to 5.0.
void zoom_tab(Engine& engine, uint64_t tab, float step);
// The linear zoom factor of a CEF zoom level (base 1.2) and back.
double zoom_factor(double level);
double zoom_level(double factor);

enum class PageCommand : int32_t {
  Undo = 0,
  Redo = 1,
  Cut = 2,
  Copy = 3,
  Paste = 4,
  SelectAll = 5,
  OpenDevTools = 6,
  CloseDevTools = 7,
};
void run_page_command(Engine& engine, uint64_t tab, PageCommand command, float x = 0, float y = 0);
// True when the tab has a DevTools view or one is being opened.
bool find_devtools_browser(const Engine& engine, uint64_t tab);

void toggle_reader_mode(Engine& engine, uint64_t tab);
// True when the fill script was sent; the page's origin must be `origin`
// now and again inside the page when the script runs.
bool fill_saved_login(Engine& engine, uint64_t tab, std::string_view origin, std::string_view username,
                      std::string_view password);
// True when CEF took the request; the outcome comes as PdfSaved.
bool print_tab_to_pdf(Engine& engine, uint64_t tab, std::string_view path);

enum class CacheClear {
  Cleared,  // a page ran the clear now
  Pending,  // no page could: it runs with the next page, or at the next start
};
CacheClear clear_browser_cache(Engine& engine);
void delete_all_cookies(Engine& engine);

PageRequestStats tab_request_stats(const Engine& engine, uint64_t tab);

struct SecuritySummary {
  std::string tls_version;
  std::vector<std::string> certificate_errors;
  bool secure_connection = false;
  bool insecure_content = false;
  bool extended_validation = false;
  std::string subject_name;
  std::string subject_organization;
  std::string issuer_name;
  std::string issuer_organization;
  std::string valid_from;
  std::string valid_until;
  std::string serial_number;
  std::string sha256_fingerprint;
  uint64_t chain_length = 0;
  friend bool operator==(const SecuritySummary&, const SecuritySummary&) = default;
};
std::optional<SecuritySummary> security_summary(Engine& engine, uint64_t tab);
// Microseconds since 1601-01-01 UTC as "YYYY-MM-DD HH:MM UTC".
std::string format_certificate_time(int64_t microseconds_since_1601);
std::string tls_version_name(int version);
std::vector<std::string> certificate_problems(uint32_t status);

// The text as a JSON string literal.
std::string escape_js_string(std::string_view text);

// Hands the address over with the page's cookies (as a page download would
// be). False, and nothing happens, for a tab without a browser.
bool download_url_from_tab(Engine& engine, uint64_t tab, std::string address);

// The games page, generated and shown in the tab.
std::string games_page_html();
void show_html_page(Engine& engine, uint64_t tab);

}  // namespace kelvarin::engine
