// Counting the toolkit's frames through its context hooks.

#include "frame_serial.h"

#include <unordered_set>

#include <imgui_internal.h>

namespace kelvarin::ui::detail {
namespace {

thread_local std::uint64_t t_serial = 1;                  // UI thread only
thread_local std::uint64_t t_generation = 1;              // UI thread only
thread_local std::unordered_set<ImGuiContext*> t_hooked;  // contexts that count into it

void next_frame(ImGuiContext*, ImGuiContextHook*) { ++t_serial; }
void gone(ImGuiContext* ctx, ImGuiContextHook*) {
  t_hooked.erase(ctx);
  ++t_serial;
  ++t_generation;
}

}  // namespace

std::uint64_t frame_serial() {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  if (ctx && !t_hooked.contains(ctx)) {
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_NewFramePre;
    hook.Callback = next_frame;
    ImGui::AddContextHook(ctx, &hook);
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = gone;
    ImGui::AddContextHook(ctx, &hook);
    t_hooked.insert(ctx);
    ++t_serial;
    ++t_generation;
  }
  return t_serial;
}

std::uint64_t context_generation() {
  frame_serial();
  return t_generation;
}

}  // namespace kelvarin::ui::detail
