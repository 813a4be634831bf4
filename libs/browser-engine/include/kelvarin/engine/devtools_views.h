#pragma once

// DevTools views: one more windowless browser per tab, loading the built-in
// front end pointed at the tab's page. A short-lived thread asks the
// engine's loopback DevTools list for the page's target; the next engine
// tick creates the view's browser from its answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvarin/engine/records.h"

namespace kelvarin::engine {

// UI thread. One view per tab; nothing without a DevTools port.
void open_devtools_view(Engine& engine, uint64_t tab);
// UI thread; whatever the tab's state. A lookup still running finds its
// answer dropped.
void close_devtools_view(Engine& engine, uint64_t tab);

// Starts the lookup thread; it writes exactly one answer into `answer`.
void spawn_devtools_lookup(uint16_t port, std::string page_address, std::shared_ptr<DevToolsTarget> answer);
// The thread's body: the front end's address, or nothing when the lookup
// failed (no connection, no header end, a body that is not a JSON array,
// no page target, an id that is not text).
std::optional<std::string> find_devtools_target(uint16_t port, std::string_view page_address);
// The target choice over a received reply (head and body).
std::optional<std::string> devtools_target_from_reply(std::string_view reply, uint16_t port,
                                                      std::string_view page_address);
// Whether a reply read so far is complete: its head has ended and the body
// holds Content-Length bytes (any body, without that header).
bool devtools_reply_complete(std::string_view reply);

}  // namespace kelvarin::engine
