// run_frame: the per-frame update in its fixed order, with the deferred
// engine start, the resize border, the page area, the command drain, the
// session save, the repaint timing and the test mode.
#include <cmath>
#include <cstdio>

#include <imgui_internal.h>

#include "frame/application.h"
#include "frame/window_actions.h"
#include "views/window_view.h"
#include "commands/browsing_data_clears.h"
#include "frame/chromium_version.h"
#include "views/site_panel_facts.h"
#include "kelvarin/core/handoff.h"
#include "kelvarin/engine/tab_operations.h"
#include "kelvarin/tabs/tab_list.h"
#include "kelvarin/ui/window/frame_settings.h"
#include "kelvarin/ui/foundation/splash.h"
#include "kelvarin/ui/foundation/textures.h"
#include "common/ui_names.h"
#include "frame/frame_steps.h"
#include "events/page_events.h"
#include "views/settings_views.h"
#include "frame/test_mode.h"
#include "commands/engine_wait.h"
#include "frame/engine_arrival.h"
#include "commands/exit_clears.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;

// Runs one UI frame: it frees old textures, starts or ticks the engine, applies its events, draws
// the window, then carries out the collected commands and saves the session. The order matters:
// engine events are applied before the window is drawn, and commands from the drawing wait for
// end_of_frame. Steps that must run again without user input ask for a repaint themselves. Lasting
// state sits in BrowserApp, while FrameContext brings the frame's time, shell and ImGui context.
// Elapsed times go through since, which gives zero when `then` lies after `now`.
std::chrono::nanoseconds since(TimePoint now, TimePoint then) {
  return now > then ? now - then : std::chrono::nanoseconds::zero();
}

// Rounds up to whole milliseconds, because a frame that comes too early finds its work not yet
// due: 1.2 ms becomes 2 ms. A delay of zero or less asks for a frame at once.
void ask_repaint(std::chrono::nanoseconds delay) {
  if (delay <= 0ns) {
    ui::request_repaint();
  } else {
    ui::request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(delay));
  }
}

// Only changes the mouse cursor. A maximized or fullscreen window has no border to drag, and
// without a valid mouse position there is no edge to look up.
void resize_border(BrowserApp&, FrameContext& frame) {
  if (!frame.shell || frame.shell->maximized_or_fullscreen()) return;
  const ImGuiIO& io = ImGui::GetIO();
  if (!ImGui::IsMousePosValid(&io.MousePos)) return;
  const ImVec2 size = frame.shell->size();
  switch (resize_edge(PageRect{0, 0, size.x, size.y}, io.MousePos.x, io.MousePos.y)) {
    case ResizeEdge::None: return;
    case ResizeEdge::West:
    case ResizeEdge::East: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW); break;
    case ResizeEdge::North:
    case ResizeEdge::South: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS); break;
    case ResizeEdge::NorthWest:
    case ResizeEdge::SouthEast: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE); break;
    case ResizeEdge::NorthEast:
    case ResizeEdge::SouthWest: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNESW); break;
  }
  // A press on the border is the window system's own resize (its hit test).
}

// pending_start holds the folders for as long as the engine waits. Each waiting frame is counted
// and asks for the next one, so the wait ends without input. Once the start is due, the reset
// makes sure it happens a single time.
void deferred_engine_start(BrowserApp& app, FrameContext& frame) {
  poll_engine_launch(app);
  if (!app.arrival.pending_start) return;
  ++app.arrival.deferred_frames;
  ui::request_repaint();
  if (!deferred_start_due(app.arrival.deferred_frames, since(frame.now, app.window.created_at))) return;
  std::vector<std::filesystem::path> folders = std::move(*app.arrival.pending_start);
  app.arrival.pending_start.reset();
  // Copied here because the list itself is moved into EngineStart below.
  app.extensions.engine_folders = folders;
  engine::RepaintRequest repaint = [](std::chrono::nanoseconds delay) { ask_repaint(delay); };
  take_engine_start(
      app,
      app.arrival.start_engine(engine::EngineStart{repaint, app.profile.settings.privacy, app.profile.folder,
                                                   app.stability_log, std::move(folders)}),
      true);
}

// The active tab and the privacy settings are written before the tick, so the tick works with this
// frame's values. Work that the events put off lands in `lists`, which run_frame works off right
// afterwards.
void engine_pass(BrowserApp& app, DeferredEventLists& lists, TimePoint now) {
  if (!app.engine) return;
  engine::Engine& eng = *app.engine;
  engine::set_active_tab(eng, app.profile.tabs.active);
  eng.shared->privacy = app.profile.settings.privacy;
  engine::engine_tick(eng);
  auto events = engine::drain_engine_events(eng);
  // Held to the end of the function, so the recorded activity covers applying the events but not
  // the tick.
  auto guard = engine::begin_activity(app.stability_log, "engine-events");
  apply_engine_events(app, std::move(events), lists, now);
}

// Addresses handed over by a second start of this profile, about every 0.8 s.
void take_handed_over_addresses(BrowserApp& app, FrameContext& frame) {
  // Both paths ask for another frame after the interval, which keeps the polling going in an idle
  // window.
  if (!app.profile.folder || since(frame.now, app.window.queue_polled_at) < kQueuePollInterval) {
    ui::request_repaint_after(kQueuePollInterval);
    return;
  }
  app.window.queue_polled_at = frame.now;
  for (std::string& address : core::take_queued_addresses(*app.profile.folder))
    dispatch_command(app, command::OpenInNewTab{std::move(address)});
  ui::request_repaint_after(kQueuePollInterval);
}

// The commands run before the save is decided, so what they changed is already part of the session
// that gets saved.
void end_of_frame(BrowserApp& app, UiFrameOutput& out, FrameContext& frame) {
  for (UiCommand& command : out.commands) dispatch_command(app, std::move(command));
  out.commands.clear();
  follow_history_page_clear(app);
  // After every step of the frame that may have made the first page.
  report_awaited_cache_clear(app);
  // Read afresh instead of using frame.now, so the time this frame has taken so far counts too.
  const TimePoint now = Clock::now();
  const SessionSaveStep step_now =
      session_save_step(now, app.navigation.last_session_save, app.navigation.session_save_due);
  std::visit(
      [&](const auto& step) {
        using T = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<T, SaveNow>) {
          flush_history_titles(app);
          core::save_session(app.profile);
          app.navigation.last_session_save = now;
          app.navigation.session_save_due.reset();
        } else if constexpr (std::is_same_v<T, SaveLater>) {
          // Brings a frame at the moment the save falls due. NoSave asks for nothing, so it does
          // not wake an idle window.
          ask_repaint(step.delay);
        }
      },
      step_now);
  (void)frame;
}

// Asks once for a picture of the window, collects it in whichever frame it arrives, saves it,
// writes the diagnostics if wanted, and asks the window to close.
void test_mode(BrowserApp& app, FrameContext& frame) {
  if (!app.options.screenshot) return;
  const std::string path = *app.options.screenshot;
  listen_for_capture_signal();
  // Kept in a flag because the signal can come while the engine is still starting, and the capture
  // then has to wait for a later frame.
  if (take_capture_signal()) app.window.capture_signalled = true;
  // The picture is of the started window: a Chromium still starting holds it back.
  if (!app.window.screenshot_requested && !engine_starting(app) &&
      (app.window.capture_signalled || since(frame.now, app.window.created_at) > capture_wait(app.options))) {
    if (frame.request_capture) {
      frame.request_capture();
    } else if (frame.shell) {
      frame.shell->request_capture();
    }
    // The picture may take several frames to arrive; this keeps them from asking again.
    app.window.screenshot_requested = true;
  }
  std::optional<ui::WindowCapture> capture;
  if (frame.take_capture) {
    capture = frame.take_capture();
  } else if (frame.shell) {
    capture = frame.shell->take_capture();
  }
  if (capture) {
    {
      auto saved = save_screenshot(path, CapturedImage{capture->width, capture->height, std::move(capture->rgba)});
      if (!saved) {
        // Whoever asked for the picture is at the terminal, not at the window.
        std::fprintf(stderr, "Could not save the screenshot: %s\n", saved.error().c_str());
        app.profile.status = "Could not save the screenshot.";
        // Without the option the next call returns at once, so test mode ends here and the window
        // stays open with the message.
        app.options.screenshot.reset();
        return;
      }
      if (app.engine && app.options.diagnostics) {
        DiagnosticsReport report;
        report.blocked_reasons.insert(app.site.active_stats.blocked_by_reason.begin(),
                                      app.site.active_stats.blocked_by_reason.end());
        report.elapsed_seconds = std::chrono::duration<double>(Clock::now() - app.window.created_at).count();
        report.live_views = app.engine->browsers.size();
        // The contains check has to come first, since at() throws for a tab that has no load
        // progress.
        report.load_line_visible = app.navigation.load_progress.contains(app.profile.tabs.active) &&
                                   load_progress_value(app.navigation.load_progress.at(app.profile.tabs.active),
                                                       app.window.created_at, frame.now)
                                       .has_value();
        report.max_ui_frame_ms = app.stability_log ? app.stability_log->longest_ui_frame_ms.load() : 0;
        report.page_textures = app.window.page_textures.size();
        report.rendered_frames = app.engine->rendered_frames;
        report.skipped_frame_copies = app.engine->skipped_frame_copies;
        const std::string text = diagnostics_text(report);
        if (std::FILE* f = std::fopen(app.options.diagnostics->c_str(), "wb")) {
          std::fwrite(text.data(), 1, text.size(), f);
          std::fclose(f);
        }
      }
      if (frame.request_close) {
        frame.request_close();
      } else if (frame.shell) {
        frame.shell->request_close();
      }
      app.window.close_requested = true;
    }
  }
  // Keeps frames coming while the signal or the picture is still awaited, as there may be no input
  // at all.
  ui::request_repaint_after(kTestModeRepaint);
}

}  // namespace

// Both conditions must hold. The third frame at 50 ms still waits, and so does the second frame
// after 2 s; exactly 450 ms is too early as well.
bool deferred_start_due(std::uint32_t frames, std::chrono::nanoseconds since_created) {
  return frames >= 3 && since_created > 450ms;
}

// The sides are tested first, and a hit at the top or bottom there makes it a corner. In a window
// of 800 by 600, (4, 3) is NorthWest, (4, 300) is West and (400, 597) is South. A point exactly 6
// from an edge still counts, and so does one outside the window. In a window so low that top and
// bottom overlap, top wins.
ResizeEdge resize_edge(PageRect w, float x, float y) {
  constexpr float kBorder = 6.0f;
  const bool top = y <= w.top + kBorder, bottom = y >= w.bottom - kBorder;
  if (x <= w.left + kBorder) return top ? ResizeEdge::NorthWest : bottom ? ResizeEdge::SouthWest : ResizeEdge::West;
  if (x >= w.right - kBorder) return top ? ResizeEdge::NorthEast : bottom ? ResizeEdge::SouthEast : ResizeEdge::East;
  if (top) return ResizeEdge::North;
  if (bottom) return ResizeEdge::South;
  return ResizeEdge::None;
}

// More than 5 s after the last save the answer is SaveNow, even with nothing due. Before that,
// `due` decides: with the last save 2 s ago and `due` 300 ms ahead, the result is SaveLater with
// 300 ms.
SessionSaveStep session_save_step(TimePoint now, TimePoint last_save, std::optional<TimePoint> due) {
  if (since(now, last_save) > 5s) return SaveNow{};
  if (!due) return NoSave{};
  if (now >= *due) return SaveNow{};
  return SaveLater{*due - now};
}

void run_frame(BrowserApp& app, FrameContext& frame) {
  auto activity = engine::begin_activity(app.stability_log, "ui-frame");
  // The ImGui calls below act on the current context, so this has to come before them.
  ImGui::SetCurrentContext(frame.gui);
  ui::apply_frame_settings(frame.gui, app.profile.settings);
  resize_border(app, frame);

  ui::TextureStore& store = ui::texture_store();
  // Freed before this frame draws anything, so an id queued during the last frame stayed usable
  // until that frame was over.
  for (ImTextureID id : app.window.textures_to_free) store.free(id);
  app.window.textures_to_free.clear();

  deferred_engine_start(app, frame);
  DeferredEventLists lists;
  engine_pass(app, lists, frame.now);
  work_off_deferred_events(app, lists, frame.now);

  app.site.active_stats = refresh_site_facts(app.site, app.profile, app.ui, app.engine, frame.now);
  const std::optional<float> progress = tab_textures_and_progress(app, frame.now);
  spam_check_step(app.site, app.profile, app.workers, frame.now);
  rebuild_extension_views(app.extensions, app.window, app.ui, app.engine);
  keep_extension_popup_record(app.extensions, app.engine);
  take_handed_over_addresses(app, frame);
  restart_step(app, frame);
  pick_permission_prompt(app);
  pick_page_dialog(app);
  pick_selection_and_popup_prompts(app);
  worker_results_step(app, frame.now);
  fill_settings_views(app.ui, app.shield.view, app.filters, app.engine);
  refresh_site_security(app.ui, app.site, app.profile, app.engine, frame.now);
  end_download_notice(app);
  // Cleared ahead of the drawing, so an expired notice does not show for one more frame.
  if (app.window.notice_until && frame.now >= *app.window.notice_until) {
    app.window.notice.clear();
    app.window.notice_until.reset();
  }

  std::optional<ImTextureID> page_texture;
  // A tab that has no picture yet is not in the map, and page_texture then stays empty.
  if (auto it = app.window.page_textures.find(app.profile.tabs.active); it != app.window.page_textures.end())
    page_texture = it->second;
  UiFrameOutput out =
      draw_browser_window(app.ui, frame.gui, app, app.site.active_stats, app.window.notice, page_texture, progress);
  page_area_step(app, out, frame);
  extension_popup_step(app, frame);
  // end_of_frame dispatches in order, so placing this at the front closes the tools before the
  // commands collected from the drawing run.
  if (app.window.close_devtools) {
    app.window.close_devtools = false;
    out.commands.insert(out.commands.begin(),
                        command::PageCommand{static_cast<std::int32_t>(engine::PageCommand::CloseDevTools)});
  }
  apply_window_actions(app, out, frame);
  // Left out in test mode, so the splash does not end up in the picture.
  if (!app.options.screenshot) {
    const float t = std::chrono::duration<float>(since(frame.now, app.window.opened_at)).count();
    ui::draw_splash(frame.gui, t);
  }
  end_of_frame(app, out, frame);
  keep_exit_clears_marked(app);
  popup_windows_step(app, frame);
  ui::finish_window_body();
  test_mode(app, frame);
}

}  // namespace kelvarin::app
