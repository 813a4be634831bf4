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

// After the history is cleared: the engine's disk caches hold the cleared
// addresses (their queries too), so they go with it, without a status line.
// Through the running engine; while it starts, by its own note for its
// first page; while it does not run, from its files at rest.
void clear_cache_with_history(BrowserApp& app);
// The history page's clear of this frame, if any.
void follow_history_page_clear(BrowserApp& app);

}  // namespace kelvarin::app
