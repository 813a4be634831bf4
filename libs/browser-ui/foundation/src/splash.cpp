/*
 * Computes and paints a timed splash: a glow, a spinning ring and two lines of text over a cover.
 * splash_frame turns the elapsed seconds into positions and opacities without touching the
 * toolkit; draw_splash feeds it the viewport corners, paints the result and asks for another frame
 * until the time is up.
 */
#include "kelvarin/ui/foundation/splash.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <imgui_internal.h>

#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::ui {
namespace {

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
// Expects 0 to 1, so callers clamp first; the slope is zero at both ends.
float smooth(float x) { return x * x * (3 - 2 * x); }
int alpha_of(float a) { return static_cast<int>(std::clamp(a, 0.0f, 255.0f)); }
ImU32 with_alpha(int r, int g, int b, int a) { return IM_COL32(r, g, b, a); }

}  // namespace

SplashFrame splash_frame(float t, ImVec2 smin, ImVec2 smax) {
  SplashFrame f{};
  // The cover stays opaque until 1.9125 s and is gone at 2.425 s, so the ring, which lands at 2.25
  // s, is still moving as the fade starts.
  f.fade = 1 - smooth(clamp01((t - 1.9125f) / 0.5125f));
  f.move = smooth(clamp01((t - 1.5f) / 0.75f));
  f.texts = clamp01(smooth(clamp01(2 * t)) * (1 - smooth(clamp01((t - 1.5f) / 0.375f))));
  const float cx = (smin.x + smax.x) / 2, cy = (smin.y + smax.y) / 2;
  const ImVec2 glow(cx, cy - 30);
  f.cover_alpha = alpha_of(255 * f.fade);
  // The 0.15 floor keeps a faint glow once the ring has moved: with move at 1 the alpha is 18 *
  // fade.
  f.glow_alpha = alpha_of(120 * f.fade * std::max(0.15f, (1 - f.move) * f.fade * (0.5f + 0.5f * std::sin(3 * t))));
  f.ring_center = ImVec2(glow.x + f.move * (30.5f - glow.x), glow.y + f.move * (22 - glow.y));
  const float pulse = t < 1.5f ? 1 + 0.03f * std::sin(6 * t) : 1.0f;
  f.ring_diameter = (132 - 106 * f.move) * pulse;
  if (t < 1.5f) {
    f.ring_rotation = 5.5f * t;
  } else {
    float x = std::min(t - 1.5f, 0.75f);
    // Integrates a spin slowing linearly from 5.5 rad/s to rest over 0.75 s. It starts at 8.25 =
    // 5.5 * 1.5, so the angle doesn't jump, and stops at 10.3125.
    f.ring_rotation = 8.25f + 5.5f * (x - x * x / 1.5f);
  }
  f.text_alpha = alpha_of(255 * f.texts);
  return f;
}

bool draw_splash(ImGuiContext* context, float t) {
  // The negated test also ends the splash when t is NaN.
  if (!(t < kSplashSeconds)) return false;
  ImGui::SetCurrentContext(context);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 smin = vp->Pos, smax(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y);
  const SplashFrame f = splash_frame(t, smin, smax);
  const float cx = (smin.x + smax.x) / 2, cy = (smin.y + smax.y) / 2;
  const ImVec2 glow(cx, cy - 30);

  // The foreground list sits above every window and pop-up, like a tooltip layer.
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  dl->PushClipRect(smin, smax, false);
  dl->AddRectFilled(smin, smax, with_alpha(18, 12, 38, f.cover_alpha));

  // Glow: a fan from the centre colour to a transparent rim.
  constexpr int kRim = 48;
  dl->PrimReserve(kRim * 3, kRim + 2);
  // Read after PrimReserve, which may restart vertex numbering, and before the writes, which
  // advance it.
  const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  const ImVec2 uv = dl->_Data->TexUvWhitePixel;
  dl->PrimWriteVtx(glow, uv, with_alpha(124, 74, 235, f.glow_alpha));
  // Writes 49 rim points, the last repeating the first, so the final triangle can use base + 49
  // without wrapping.
  for (int i = 0; i <= kRim; ++i) {
    float a = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / kRim;
    dl->PrimWriteVtx(ImVec2(glow.x + 260 * std::cos(a), glow.y + 260 * std::sin(a)), uv, IM_COL32(124, 74, 235, 0));
  }
  for (int i = 1; i <= kRim; ++i) {
    dl->PrimWriteIdx(base);
    dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + i + 1));
  }

  const float r = f.ring_diameter / 2;
  paint_gradient_ring(dl, ImVec2(f.ring_center.x - r, f.ring_center.y - r),
                      ImVec2(f.ring_center.x + r, f.ring_center.y + r), f.ring_rotation);

  if (f.texts > 0.01f) {
    auto centred = [&](const char* text, float size, float y, ImU32 col) {
      ImFont* font = font_for_size(size);
      if (!font) return;
      // Measuring and drawing share this converted size; otherwise the text would sit off centre.
      const float px = toolkit_font_size(size);
      ImVec2 sz = font->CalcTextSizeA(px, 1e9f, 0, text);
      dl->AddText(font, px, ImVec2(cx - sz.x / 2, y - sz.y / 2), col, text);
    };
    centred("Kelvarin", 38, cy + 82, with_alpha(255, 255, 255, f.text_alpha));
    centred("Private Search. A Safer Internet.", 14, cy + 120, with_alpha(200, 190, 235, f.text_alpha));
  }
  dl->PopClipRect();
  // Keeps frames coming without input, so the animation advances.
  request_repaint();
  return true;
}

}  // namespace kelvarin::ui
