#pragma once
// A filled card as wide as the layout: its body is laid out first, inside
// the padding, and the fill is put under it afterwards (the body decides
// the height). UI thread only.

#include <algorithm>

#include <imgui.h>

namespace kelvarin::ui {

template <typename Body>
void filled_card(ImU32 fill, float rounding, ImVec2 padding, Body&& body) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(top.x + padding.x, top.y + padding.y));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 2 * padding.x);
  body();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + padding.y;
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(top, ImVec2(top.x + width, bottom), fill, rounding);
  draw->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
  ImGui::Dummy(ImVec2(width, 0));
}

}  // namespace kelvarin::ui
