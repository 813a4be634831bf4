// The window's record of the engine's arrival: the launch still starting,
// the commands that wait for it, and the start deferred for extensions.
// UI thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelvarin/engine/engine.h"
#include "kelvarin/ui/foundation/ui_command.h"

namespace kelvarin::app {

// Asked once a frame, without waiting: nothing yet, the engine, or the error.
using EnginePoll = std::function<std::optional<std::expected<engine::EngineHandle, std::string>>()>;

struct EngineArrival {
  // Present while Chromium, launched by create_app, is still starting;
  // dropping it shuts the half-started Chromium down.
  EnginePoll launch;
  // Commands that need the engine, given while it starts; dispatched in
  // order the moment it is there (or refused when it cannot start).
  std::vector<ui::UiCommand> awaiting;
  // Present only while the engine start waits for its frames.
  std::optional<std::vector<std::filesystem::path>> pending_start;
  std::uint32_t deferred_frames = 0;
  std::optional<std::string> start_address;
  // How the deferred start starts the engine (the real one outside tests).
  std::function<std::expected<engine::EngineHandle, std::string>(engine::EngineStart)> start_engine;
};

}  // namespace kelvarin::app
