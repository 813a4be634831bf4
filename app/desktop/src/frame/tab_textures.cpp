// Only the active tab keeps a page texture, favicons of closed tabs go
// back (the tab strip draws the ids rebuilt from those left), a context
// menu of another tab is dropped, and the thin load progress line of the
// active tab is computed.
#include <cmath>

#include "frame/frame_steps.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;

double seconds_since(TimePoint now, TimePoint then) {
  return now > then ? std::chrono::duration<double>(now - then).count() : 0.0;
}

}  // namespace

std::optional<float> load_progress_value(const LoadProgress& p, TimePoint created_at, TimePoint now) {
  const double t = seconds_since(now, created_at);
  auto at = [&](const std::optional<TimePoint>& when) { return seconds_since(*when, created_at); };
  if (p.finished) {
    if (t - at(p.finished) < 0.45) return 1.0f;
    return std::nullopt;
  }
  if (!p.started) return std::nullopt;
  const double t0 = p.committed ? at(p.committed) : at(p.started);
  const double base = p.committed ? 0.45 : 0.08, span = p.committed ? 0.45 : 0.34;
  const double d = std::max(t - t0, 0.0);
  return static_cast<float>(base + (1.0 - std::exp(-d / 5.0)) * span);
}

std::optional<float> tab_textures_and_progress(BrowserApp& app, TimePoint now) {
  const std::uint64_t active = app.profile.tabs.active;
  for (auto it = app.window.page_textures.begin(); it != app.window.page_textures.end();) {
    if (it->first == active) {
      ++it;
      continue;
    }
    app.window.textures_to_free.push_back(it->second);
    it = app.window.page_textures.erase(it);
  }
  std::optional<float> progress;
  if (auto it = app.navigation.load_progress.find(active); it != app.navigation.load_progress.end())
    progress = load_progress_value(it->second, app.window.created_at, now);
  if (progress) ui::request_repaint_after(40ms);
  if (app.page.context_menu && app.page.context_menu->tab != active) app.page.context_menu.reset();
  for (auto it = app.window.favicons.begin(); it != app.window.favicons.end();) {
    bool open = false;
    for (const core::Tab& t : app.profile.tabs.tabs) open = open || t.id == it->first;
    if (open) {
      ++it;
    } else {
      app.window.textures_to_free.push_back(it->second);
      it = app.window.favicons.erase(it);
    }
  }
  app.ui.favicon_ids = app.window.favicons;
  return progress;
}

}  // namespace kelvarin::app
