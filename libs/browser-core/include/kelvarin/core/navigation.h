#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kelvarin/core/profile.h"
#include "kelvarin/search/input_resolution.h"

namespace kelvarin::core {

// Turns typed or chosen text into what the active tab shows. A refusal only
// sets the status line. An internal page becomes the tab's address and title
// and nothing is returned; a web address is upgraded by the privacy policy,
// recorded in the tab (titled by its host) and returned for the engine to
// load. UI thread.
std::optional<std::string> prepare_navigation(Profile& profile, std::string_view input);
// The same for input already resolved, so that a caller that had to look at
// the resolution first does not resolve the text again.
std::optional<std::string> prepare_navigation(Profile& profile, const search::ResolvedInput& resolved);

// The active tab's new address and title: the one place a navigation
// writes them. UI thread.
void show_in_active_tab(Profile& profile, std::string address, std::string title);

// The title an internal page gets: "New Tab" for home, "PDF: name" or
// "Video: name" for a viewer address, else the page name itself.
std::string internal_page_title(std::string_view page);

// Stores the active tab's address and title as a bookmark and reports the
// outcome in the status line. UI thread.
void bookmark_active_tab(Profile& profile);

}  // namespace kelvarin::core
