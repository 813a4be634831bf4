/*
 * Runs a page's drawing code against a real profile and finds its controls through the
 * accessibility nodes that the drawing reports. Each frame empties the recorder, opens a window
 * over the whole viewport and hands the body a context tied to the fixture's state, so control()
 * and control_names() describe only the latest frame. The recorder is registered globally, so two
 * fixtures shouldn't be alive together.
 */
#include "support/page_fixture.h"

#include <stdexcept>

#include <imgui_internal.h>

namespace kelvarin::ui::testing {

PageFixture::PageFixture(bool is_private, ImVec2 display) : gui_(display) {
  auto opened = core::open_profile_in(core::DataFolder{temp_.path(), core::DataFolderSource::Environment}, std::nullopt,
                                      "Default", is_private);
  if (!opened) throw std::runtime_error(opened.error());
  profile_.emplace(std::move(*opened));
  // The default shortcuts' icons would be fetched from the real sites.
  profile_->settings.auto_shortcut_icons = false;
  // Comes last because the constructor can throw above; the destructor wouldn't run then, and the
  // global pointer would outlive the recorder.
  set_access_recorder(&recorder_);
}

PageFixture::~PageFixture() { set_access_recorder(nullptr); }

std::vector<ui::UiCommand> PageFixture::frame(const std::function<void(ui::PageContext&)>& body,
                                              std::vector<InputEvent> events) {
  std::vector<ui::UiCommand> commands;
  recorder_.begin_frame();
  gui_.bare_frame(
      [&] {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(vp->Pos);
        ImGui::SetNextWindowSize(vp->Size);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("##page-area", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        // The zero padding is meant for the page area alone; popping it right after Begin() gives
        // windows opened by the body their normal padding.
        ImGui::PopStyleVar();
        ui::PageContext page{ui_.pages, *profile_, commands};
        page.width = vp->Size.x;
        page.settings = &ui_.settings;
        body(page);
        ImGui::End();
      },
      std::move(events));
  return commands;
}

std::optional<AccessNode> PageFixture::control(std::string_view name, std::size_t occurrence) const {
  // The count goes down only on a matching name, so 0 means the first match. The node is returned
  // by value and stays usable after later frames empty the recorder.
  for (const AccessNode& n : recorder_.nodes())
    if (n.name == name && occurrence-- == 0) return n;
  return std::nullopt;
}

std::vector<std::string> PageFixture::control_names() const {
  std::vector<std::string> out;
  for (const AccessNode& n : recorder_.nodes()) out.push_back(n.name);
  return out;
}

// When the control is missing, `commands` holds those of the last plain frame. Otherwise it holds
// those of the click frame followed by those of the settling frame.
bool PageFixture::click(const std::function<void(ui::PageContext&)>& body, std::string_view name,
                        std::size_t occurrence, std::vector<ui::UiCommand>& commands) {
  // Windows that size themselves settle over their first frames.
  for (int i = 0; i < 3; ++i) frame(body);
  commands = frame(body);
  const std::optional<AccessNode> node = control(name, occurrence);
  if (!node) return false;
  const ImVec2 at((node->min.x + node->max.x) / 2, (node->min.y + node->max.y) / 2);
  // Moves the pointer there one frame ahead, so the control is already hovered when the press
  // arrives. Commands from this frame are dropped.
  frame(body, move_to(at));
  std::vector<ui::UiCommand> more = frame(body, click_at(at));
  commands = std::move(more);
  std::vector<ui::UiCommand> settle = frame(body);
  commands.insert(commands.end(), settle.begin(), settle.end());
  return true;
}

}  // namespace kelvarin::ui::testing
