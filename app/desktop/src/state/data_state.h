// The window's record of the browsing data it owes a clear: what the
// profile's clear-on-exit marker holds, and a cache clear waiting for the
// engine's first page. UI thread only.
#pragma once

namespace kelvarin::app {

struct ExitClears {
  bool history = false;
  bool cache = false;
  bool cookies = false;
  bool any() const { return history || cache || cookies; }
  friend bool operator==(const ExitClears&, const ExitClears&) = default;
};

struct BrowsingData {
  // The clears left over at start and the clear-on-exit settings, kept in
  // step with the marker so that a run killed before its exit hook still
  // has them done at the next start.
  ExitClears exit_clears_left;
  ExitClears exit_clears_marked;
  // A ClearCache the engine keeps for its first page; reported when it runs.
  bool cache_clear_awaited = false;
};

}  // namespace kelvarin::app
