// worker_results_step: the frame's look at what worker jobs left behind, in
// a fixed order: the first filter refresh of the run, the vault's results,
// timers and prompts, then the downloads and the Shield.
#include "application.h"

namespace kelvarin::app {

void worker_results_step(BrowserApp& app, TimePoint now) {
  using namespace std::chrono_literals;
  // Once per run, a little after start-up, so the first frames stay quick.
  if (!app.filter_refresh_started && now > app.created_at && now - app.created_at > 1500ms) {
    app.filter_refresh_started = true;
    start_filter_refresh(app, false);
  }
  vault_frame_step(app, now);
  shield_frame_step(app);
}

}  // namespace kelvarin::app
