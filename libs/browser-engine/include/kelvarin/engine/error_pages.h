#pragma once

// The pages shown in place of Chromium's error screen.

#include <string>
#include <string_view>

namespace kelvarin::engine {

// Certificate errors that may be passed; a revoked certificate or missing
// transparency never can.
bool shows_certificate_warning(std::string_view error_text);
bool carries_offline_game(std::string_view error_text);

// The failed address's host, or the whole text when it has none.
std::string failed_host(std::string_view failed_url);

std::string error_page_html(std::string_view error_text, std::string_view failed_url);

// `proceed_tag` is the tab's message tag with the kind word; `token` the
// one-time token that lets this page, and no web page, ask for the exception.
std::string certificate_warning_html(std::string_view error_text, std::string_view failed_url,
                                     std::string_view proceed_tag, std::string_view token);

// The "Dangerous site blocked" page; `tag` is the tab's message tag with
// the kind word "allow", `token` the one-time token for this host.
std::string blocked_site_page(std::string_view address, std::string_view reason, std::string_view tag,
                              std::string_view token);

}  // namespace kelvarin::engine
