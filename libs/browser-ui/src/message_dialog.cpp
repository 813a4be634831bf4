// The message dialog (see message_dialog.h).
#include "kelvarin/ui/message_dialog.h"

#include <array>

#include <SDL.h>
#include <imgui_internal.h>

#include "kelvarin/base/text.h"
#include "kelvarin/ui/accessibility.h"
#include "kelvarin/ui/icons.h"

namespace kelvarin::ui {
namespace {

constexpr ImU32 kSuccessGreen = IM_COL32(29, 146, 100, 255);

}  // namespace

// Judges a message by its English words, before any translation. It needs a success word and no
// failure word: "Settings saved" gives true, "The file could not be saved" gives false because of
// "could not", and a message without a success word gives false at once.
bool message_reports_success(std::string_view message) {
  const std::string lower = base::ascii_lowercase(message);
  const bool names_success = lower.find("saved") != std::string::npos || lower.find("imported") != std::string::npos ||
                             lower.find("exported") != std::string::npos;
  if (!names_success) return false;
  // Matched as substrings of the lowered text, so entries must be lower case. "couldn" covers both
  // kinds of apostrophe, and the space in "not " keeps "notes" from counting. The array size must
  // equal the number of entries: a spare slot would be an empty view, which find matches in any
  // text, and no message would report success.
  static constexpr std::array<std::string_view, 8> kFailure = {"cannot", "can't", "can\xE2\x80\x99t", "could not",
                                                               "couldn",  "not ",  "failed",         "error"};
  for (std::string_view word : kFailure)
    if (lower.find(word) != std::string::npos) return false;
  return true;
}

// Draws the dialog's contents into the current window. It sets dismiss to true on a click but
// never clears it, so a caller may pass in a key press it has already seen.
void message_dialog(float min_width, const PagePalette& palette, bool success, std::string_view message, bool& dismiss) {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 0));
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, IM_COL32(98, 52, 210, 255));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, palette.subtle);
  ImGui::BeginGroup();
  // An item without height that keeps the group, and with it an auto-sized window, at least
  // min_width wide.
  ImGui::Dummy(ImVec2(min_width, 0));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImGui::BeginGroup();
  // Reserves the mark's 36 by 36 place; the painting waits until the height of the text beside it
  // is known.
  ImGui::Dummy(ImVec2(36, 36));
  ImGui::EndGroup();
  const ImVec2 m0 = ImGui::GetItemRectMin(), m1 = ImGui::GetItemRectMax();
  const ImVec2 c((m0.x + m1.x) / 2, (m0.y + m1.y) / 2);
  ImGui::SameLine(0, 6);
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 290);
  translated_label({"Kelvarin", 12.0f, kMutedText}, true);
  translated_label({std::string(message), 14.0f, palette.text});
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // Must be read right after EndGroup, while the text column is the last item. A column 80 high
  // moves the mark down by (80 - 36) / 2 = 22; one shorter than 36 leaves it in place.
  const float text_h = ImGui::GetItemRectSize().y;
  // The mark is centred on the text column's height.
  const ImVec2 mc(c.x, c.y + std::max(0.0f, (text_h - 36) / 2));
  if (success) {
    draw->AddCircleFilled(mc, 18, kSuccessGreen, 32);
    const ImVec2 tick[3] = {ImVec2(mc.x - 7, mc.y), ImVec2(mc.x - 2, mc.y + 5), ImVec2(mc.x + 7, mc.y - 5)};
    draw->AddPolyline(tick, 3, kWhite, ImDrawFlags_None, 2.4f);
  } else {
    paint_gradient_pill(draw, ImVec2(mc.x - 18, mc.y - 18), ImVec2(mc.x + 18, mc.y + 18), 0, 1);
    paint_translated_text(draw, mc, {HAlign::Center, VAlign::Center}, "i", 18, kWhite);
  }
  ImGui::Dummy(ImVec2(0, 14));
  const float ok_w = translated_text_width("OK", 13.0f) + 38;
  // Sets the button against the right edge: with 380 to fill and ok_w at 58 it starts 322 to the
  // right. min_width steps in where the window offers less.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(min_width, ImGui::GetContentRegionAvail().x) - ok_w);
  if (gradient_button("OK")) dismiss = true;
  ImGui::EndGroup();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(2);
}

void draw_message_dialog_panel(core::Profile& profile) {
  if (!profile.status) return;
  const std::string message = *profile.status;
  const bool success = message_reports_success(message);
  // The false turns key repeat off, so a held key counts once. The keys are read whichever window
  // has the focus, which this panel does not take on appearing.
  bool dismiss = ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false) || ImGui::IsKeyPressed(SDL_SCANCODE_RETURN, false) ||
                 ImGui::IsKeyPressed(SDL_SCANCODE_KP_ENTER, false);
  const PagePalette palette = page_palette(profile.settings.dark_mode);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                     ImGuiWindowFlags_NoFocusOnAppearing;
  // The shadow lies on a layer of its own just under the panel, where the
  // panel stood last frame.
  if (ImGuiWindow* last = ImGui::FindWindowByName("##message-dialog"); last && last->WasActive) {
    // The layer spans the viewport so that the shadow can spread past the panel's own edges. In
    // the panel's first frame there is no earlier rectangle to use, and so no shadow.
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::SetNextWindowBgAlpha(0);
    ImGui::Begin("##message-dialog-shadow", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    // Comes before the panel's own call below, which then puts the panel above its shadow.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    paint_shadow(ImGui::GetWindowDrawList(), last->Pos, ImVec2(last->Pos.x + last->Size.x, last->Pos.y + last->Size.y), 20,
                 Shadow{ImVec2(0, 12), 34, 0, IM_COL32(40, 20, 90, 70)});
    ImGui::End();
  }
  // The pivot makes this point the panel's bottom centre: in a 1000 by 800 viewport at the origin
  // it is (500, 754), and a longer message grows upwards.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y - 46), ImGuiCond_Always, ImVec2(0.5f, 1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(22, 22));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 20);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette.surface);
  ImGui::PushStyleColor(ImGuiCol_Border, palette.line);
  ImGui::Begin("##message-dialog", nullptr, flags);
  // On the foreground layer: above every window, under no other.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  const ImVec2 wmin = ImGui::GetWindowPos(), wsize = ImGui::GetWindowSize();
  // Controls described before end_access_panel become children of this panel; left open, it would
  // also take in those that follow in the frame.
  begin_access_panel("Kelvarin", wmin, ImVec2(wmin.x + wsize.x, wmin.y + wsize.y));
  message_dialog(380, palette, success, message, dismiss);
  end_access_panel();
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  // Cleared after drawing, so the panel still shows in the frame that dismisses it and is gone in
  // the next.
  if (dismiss) profile.status.reset();
}

}  // namespace kelvarin::ui
