// The window's password state and the frame update's side of the vault:
// every frame it takes the vault jobs' results, ends the states that last
// only a while (a shown password, the unlocked list, fill candidates), and
// copies the identity question for the prompt. UI thread.
#pragma once

#include "state/vault_state.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvarin/core/secret_text.h"
#include "jobs/vault_jobs.h"

namespace kelvarin::app {

struct BrowserApp;

void vault_frame_step(BrowserApp& app, std::chrono::steady_clock::time_point now);

}  // namespace kelvarin::app
