#pragma once

// The constant scripts of reader view, the saved sign-in fill, the popup
// sizing and the DevTools styling, built into the program.

#include <string>
#include <string_view>

namespace kelvarin::engine {

// Run again in reader view, it reloads the page (leaving reader view).
std::string_view reader_view_script();
// With "__ORIGIN__", "__USER__" and "__PASS__", in that order.
std::string_view credential_fill_template();
// The template with the three values written as JSON literals; the page's
// origin is checked again inside the page before anything is filled.
std::string credential_fill_script(std::string_view origin, std::string_view username, std::string_view password);
// Reports the room an extension popup needs through its title.
std::string_view popup_sizing_source();
// Styles the DevTools front end and reports the chosen dock side.
std::string_view devtools_styling_source();

}  // namespace kelvarin::engine
