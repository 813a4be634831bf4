// A real profile in a temporary data folder, an application made from it
// without a window, and a GUI context that frames can be drawn into.
#pragma once

#include <imgui.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "frame/application.h"
#include "kelvarin/core/data_folder.h"
#include "kelvarin/extensions/extension_store.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::app::testing_support {

class TestWindow {
 public:
  TestWindow() : context_(ImGui::CreateContext()) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1440, 920);
    io.DeltaTime = 1.0f / 60.0f;
  }
  ~TestWindow() { ImGui::DestroyContext(context_); }
  ImGuiContext* context() const { return context_; }
  // `input` feeds the toolkit's events for this frame.
  void frame(BrowserApp& app, const std::function<void(FrameContext&)>& adjust = {},
             const std::function<void(ImGuiIO&)>& input = {}) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    if (input) input(io);
    if (!io.Fonts->IsBuilt()) {
      unsigned char* pixels = nullptr;
      int w = 0, h = 0;
      io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ImGui::NewFrame();
    FrameContext frame{context_, nullptr, Clock::now()};
    if (adjust) adjust(frame);
    run_frame(app, frame);
    ImGui::Render();
  }
  // Frames, as the window loop draws them, until Chromium's start has
  // ended one way or the other (the start itself gives up after 15 s).
  void frames_until_engine(BrowserApp& app) {
    while (app.arrival.launch) {
      frame(app);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  ImGuiContext* context_;
};

// The real services, but neither the threat feed nor the start-up refresh
// of the default lists goes to the network.
inline AppServices offline_services() {
  AppServices s;
  s.start_shield_feed = false;
  s.filter_download = [](std::string_view) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("Download failed: tests fetch nothing from the network"));
  };
  return s;
}

// An engine start that fails: no real part fails on demand.
inline AppServices without_engine(std::string error = "Chromium could not initialize") {
  AppServices s = offline_services();
  s.start_engine = [error](engine::EngineStart) -> std::expected<engine::EngineHandle, std::string> {
    return std::unexpected(error);
  };
  s.file_picker = [](std::string_view) { return std::optional<std::filesystem::path>{}; };
  return s;
}

// An unpacked extension as the extension manager leaves it in a profile:
// its copy under "extensions" and its record in "extensions.json".
inline void install_extension(const std::filesystem::path& profile_folder, const std::string& id,
                              std::string_view manifest, bool enabled = true) {
  const std::filesystem::path root = profile_folder / "extensions";
  std::filesystem::create_directories(root / id);
  std::ofstream(root / id / "manifest.json", std::ios::binary) << manifest;
  extensions::ExtensionStore store = extensions::load_extension_store(root);
  store.records.push_back({id, enabled});
  if (!extensions::save_extension_store(store)) throw std::runtime_error("could not save extensions.json");
}

// Pauses every download of the window and waits until no job's thread
// runs. Those threads are detached and hold the list: left running they
// would write their partial files into a test's folder after it was removed.
inline void stop_downloads(BrowserApp& app) {
  if (!app.downloads.manager) return;
  for (const downloads::JobSnapshot& job : downloads::download_snapshots(app.downloads.manager))
    downloads::pause_download(app.downloads.manager, job.id);
  for (;;) {
    bool running = false;
    {
      std::lock_guard lock(app.downloads.manager->mutex);
      for (const auto& job : app.downloads.manager->jobs) {
        std::lock_guard job_lock(job->mutex);
        running = running || job->running;
      }
    }
    // A job's thread still saves the list after it stopped running.
    if (!running && app.downloads.manager->job_threads.load() == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct TestProfile {
  testing::TempDir dir{"kelvarin-app"};
  core::DataFolder data{dir.path(), core::DataFolderSource::Environment};
  core::Profile open(bool is_private = false, std::string_view name = "Default") {
    auto p = core::open_profile_in(data, std::nullopt, name, is_private);
    if (!p) throw std::runtime_error(p.error());
    // The default shortcuts' icons, the typed address's suggestions and
    // each site's spam check would be asked of the real sites.
    p->settings.auto_shortcut_icons = false;
    p->settings.search_suggestions = false;
    p->settings.spam_check = false;
    return std::move(*p);
  }
};

}  // namespace kelvarin::app::testing_support
