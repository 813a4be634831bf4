#pragma once

// The Chromium switches every engine process starts with, and the proxy
// choice the browser process fixes before the engine starts.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvarin/engine/handlers.h"

namespace kelvarin::engine {

// Nothing: the system proxy; "direct": no proxy; else a server text. Read
// once, when the engine's command line is built, so set it before start.
void set_engine_proxy(std::optional<std::string> choice);
std::optional<std::string> engine_proxy();

struct EngineSwitch {
  std::string name;
  std::optional<std::string> value;
  friend bool operator==(const EngineSwitch&, const EngineSwitch&) = default;
};

// The switches in the order they are appended. A helper process's app has
// no folders, port 0 and never sets a proxy.
std::vector<EngineSwitch> engine_switches(const EngineAppData& app, const std::optional<std::string>& proxy);

}  // namespace kelvarin::engine
