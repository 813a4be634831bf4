/*
 * Runs toolkit frames with no window or GPU behind them, so that interface code can be tested from
 * synthetic input. The constructor does the setup a renderer would otherwise do; each frame then
 * makes the context current, feeds the events, lets the body draw and calls Render(), whose output
 * nobody paints. The texture store is registered globally for the object's lifetime.
 */
#include "support/headless.h"

#include "kelvarin/ui/foundation/style.h"

namespace kelvarin::ui::testing {

Headless::Headless(ImVec2 display) {
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Stops ImGui from reading or writing its ini file, so window positions can't carry over from
  // one run to the next.
  io.IniFilename = nullptr;
  io.DisplaySize = display;
  io.DeltaTime = 1.0f / 60.0f;
  ToolkitInput::configure_key_map();
  apply_style_and_fonts(context_);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // Called for its side effect: it builds the font atlas, which NewFrame() needs. The pixels
  // themselves aren't used.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(0xF0)));
  apply_theme_visuals(context_, false);
  set_texture_store(&store_);
}

Headless::~Headless() {
  set_texture_store(nullptr);
  ImGui::DestroyContext(context_);
}

void Headless::frame(const std::function<void()>& body, std::vector<InputEvent> events, float width) {
  ImGui::SetCurrentContext(context_);
  input_.feed(events);
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(width > 0 ? ImVec2(width + 12, ImGui::GetIO().DisplaySize.y) : ImGui::GetIO().DisplaySize);
  ImGui::Begin("test", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  body();
  // Must be taken before End(), while the test window is still the current one.
  last_list_ = ImGui::GetWindowDrawList();
  ImGui::End();
  ImGui::Render();
}

std::vector<InputEvent> click_at(ImVec2 p) {
  return {PointerMoveEvent{p.x, p.y}, PointerButtonEvent{0, true, p.x, p.y, 1},
          PointerButtonEvent{0, false, p.x, p.y, 1}};
}

std::vector<InputEvent> move_to(ImVec2 p) { return {PointerMoveEvent{p.x, p.y}}; }

// Leaves `last_list_` alone, so last_draw_list() still refers to the last frame() call.
void Headless::bare_frame(const std::function<void()>& body, std::vector<InputEvent> events) {
  ImGui::SetCurrentContext(context_);
  input_.feed(events);
  ImGui::NewFrame();
  body();
  ImGui::Render();
}

}  // namespace kelvarin::ui::testing
