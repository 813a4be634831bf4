// ClearCache and ClearCookies from the settings screen. While the engine
// runs they go through it; while it does not (not started yet, or it failed
// to start) its files in the profile's "engine" folder are removed instead,
// so a clear the user asked for is never silently dropped. A cache clear
// the engine keeps until it has a page is reported only once it ran. UI
// thread.
#pragma once

namespace kelvarin::app {

struct BrowserApp;

void clear_cached_files(BrowserApp& app);
// A cache clear that waited for a page is reported once the engine ran it.
void report_awaited_cache_clear(BrowserApp& app);
void clear_cookies(BrowserApp& app);

}  // namespace kelvarin::app
