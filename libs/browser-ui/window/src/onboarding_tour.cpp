// The onboarding tour: its steps, its animation and its controls.
#include "kelvarin/ui/window/onboarding_tour.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "kelvarin/text/shaping.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/overlay.h"
#include "kelvarin/ui/foundation/widgets.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::ui {
namespace {

using ui::IconKind;

// Rounds down rather than towards zero, so a negative input also lands from 0 up to 1: -0.25 gives
// 0.75.
float fraction(float x) { return x - std::floor(x); }
// Eases in and out with no slope at either end: 0.25 gives about 0.16 and 0.5 gives 0.5. The input
// has to be within 0 to 1, since the curve turns back outside it; callers clamp first.
float smooth(float x) { return x * x * (3 - 2 * x); }
// Clamps, then drops the remainder: 0.28 gives 71, and a share above 1 gives 255.
int alpha_of(float share) { return static_cast<int>(std::clamp(share, 0.0f, 1.0f) * 255); }
// Replaces the alpha byte and keeps the colour. `alpha` is not masked, so it has to be 0 to 255,
// as `alpha_of` delivers.
ImU32 with_alpha(ImU32 rgb, int alpha) {
  return (rgb & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
}

}  // namespace

// The order here is the order of the tour. The first and last steps have no bullets; on the last,
// `onboarding_tour` puts its settings in that space. The number of steps is also written out as 4,
// 5 and 6 in the code below, so adding or removing one means changing those places too. The list
// is built on the first call and lives on, so references to a step stay valid.
const std::array<TourStep, 6>& tour_steps() {
  static const std::array<TourStep, 6> steps{{
      {"Welcome to Kelvarin", "Private Search. A Safer Internet.", {}, IconKind::Star},
      {"Your browsing stays yours",
       "Privacy first, with nothing to switch on.",
       {"No telemetry and no account. Kelvarin does not track you.", "Cookies go only to the site you are visiting.",
        "History, bookmarks and passwords stay on this computer.",
        "A private window and private DNS are one click away."},
       IconKind::Lock},
      {"Kelvarin Shield keeps you safe",
       "Security that works while you browse.",
       {"Every download is scanned; dangerous files go to quarantine.",
        "Known malware and phishing sites are blocked before they load.",
        "Fake virus alerts and look-alike sign-in pages are flagged.",
        "Ransomware tricks and hidden crypto-miners are caught."},
       IconKind::Shield},
      {"Ads and trackers, blocked",
       "A cleaner, quicker, safer web.",
       {"The ad blocker removes ads and stops pop-ups that open by themselves.",
        "Trackers and tracking links are cut out of the pages you visit.",
        "Every site is checked for safety; the Site dashboard shows what was blocked.",
        "Add your own filter lists any time in Settings."},
       IconKind::Close},
      {"Fast, smooth and built to last",
       "Everything you need is already inside.",
       {"Smooth scrolling and a quick start, even with many tabs.", "A built-in PDF viewer with search and printing.",
        "A video player for files other browsers cannot play.",
        "The Fire button erases cookies, history and cache instantly."},
       IconKind::ArrowRight},
      {"Make it yours", "Pick a look, and make Kelvarin your everyday browser.", {}, IconKind::Star},
  }};
  return steps;
}

// Works from a window whose corner is (0, 0); the caller adds the viewport's position. A window of
// 1280 by 720 gives a card of 780 by 600 from (250, 60) to (1030, 660). The minimum wins over the
// margin: in a window 400 wide the card is 420 and sticks out by 10 on either side.
TourRect tour_card(ImVec2 window) {
  const ImVec2 size(std::clamp(window.x - 40, 420.0f, 780.0f), std::clamp(window.y - 40, 420.0f, 600.0f));
  const ImVec2 c(window.x / 2, window.y / 2);
  return {ImVec2(c.x - size.x / 2, c.y - size.y / 2), ImVec2(c.x + size.x / 2, c.y + size.y / 2)};
}

// `q` is how far the step has faded in and `slide` how far its content still sits below its place.
// After 0.225 seconds, half the run, they are 0.5 and 11.
TourEntrance tour_entrance(float elapsed) {
  const float q = smooth(std::clamp(elapsed / 0.45f, 0.0f, 1.0f));
  return {q, (1 - q) * 22};
}

// The bullets follow each other 0.12 seconds apart and take 0.4 each: the fourth, index 3, starts
// at 0.61 and is fully shown at 1.01.
float tour_bullet_alpha(float elapsed, int index) {
  return smooth(std::clamp((elapsed - 0.25f - 0.12f * static_cast<float>(index)) / 0.4f, 0.0f, 1.0f));
}

// Seven rings share one cycle of 6.25 seconds, a seventh apart. While `p` goes from 0 to 1 the
// ring grows and thins from 4 to 2, and its alpha falls from 71 to 0, so the jump back to the
// small radius happens while it is invisible.
TourRing tour_background_ring(int i, float t, ImVec2 window) {
  const float p = fraction(static_cast<float>(i) / 7 + 0.16f * t);
  return {std::max(window.x, window.y) * 0.75f * p + 40, (1 - p) * 2 + 2, alpha_of((1 - p) * 0.28f),
          i % 2 == 0 ? IM_COL32(140, 90, 255, 255) : IM_COL32(255, 130, 40, 255)};
}

// The same scheme with three rings and a cycle of about 1.4 seconds, growing from 52 to 100.
// Multiplying by `q` lets the halo fade in with its step.
TourRing tour_halo_ring(int j, float t, float q) {
  const float p = fraction(static_cast<float>(j) / 3 + 0.7f * t);
  return {48 * p + 52, 2, alpha_of((1 - p) * 0.55f * q), IM_COL32(170, 130, 255, 255)};
}

// A particle's place follows from its index and the time alone, so no state is kept between
// frames. The index sets its speed, starting angle and offset, which keeps the particles from
// moving as one. The radius spreads from 26 up: index 4 gives 68 % 60 + 26 = 34.
TourParticle tour_particle(int i, float t, ImVec2 c, ImVec2 size) {
  const float fi = static_cast<float>(i);
  const float a = (0.013f * fi + 0.1f) * t + 0.7f * fi;
  return {ImVec2(c.x + size.x * (0.46f * std::cos(a) + 0.1f * std::sin(1.3f * fi)),
                 c.y + size.y * (0.1f * std::cos(0.9f * fi) + 0.42f * std::sin(a))),
          static_cast<float>((17 * i) % 60 + 26), i % 3 == 0 ? IM_COL32(255, 120, 40, 17) : IM_COL32(120, 80, 240, 17)};
}

// Works out the next state from the old one and touches nothing else. A requested step also
// restarts its clock, so the entrance plays again, even for a step already seen. Finishing is
// handled last and wins over a request made in the same frame; it sets the step to 0, so a later
// tour begins at the first page.
TourState next_tour_state(TourState s, const TourInput& input, float time) {
  if (input.requested_step) {
    s.step = std::min<std::uint64_t>(*input.requested_step, 5);
    s.step_started = time;
  }
  if (input.finished || input.escape) {
    s.done = true;
    s.step = 0;
  }
  return s;
}

namespace {

struct Painter {
  ImDrawList* draw;
  void text(ImVec2 at, ui::Anchor anchor, std::string_view s, float size, ImU32 color) const {
    ui::paint_translated_text(draw, at, anchor, s, size, color);
  }
};

// A control the tour paints itself, at an exact place on the card.
ui::Response control_at(std::string_view id, ImVec2 min, ImVec2 max, std::string_view name) {
  // The rectangle is laid out at the cursor, so the cursor has to be moved first. The callers
  // paint the control after this returns, once they know whether it is hovered.
  ImGui::SetCursorScreenPos(min);
  const ui::Translated shown = ui::translate(name);
  return ui::interactive_rect(id, ImVec2(max.x - min.x, max.y - min.y), ui::AccessRole::PushButton, shown.view());
}

// One alpha serves the disc, the tick and the text, so the line fades in as a whole. `y` is the
// middle of the text.
void bullet(const Painter& p, float x0, float y, std::string_view text, float alpha) {
  const int a = alpha_of(alpha);
  p.draw->AddCircleFilled(ImVec2(x0, y + 1), 9, IM_COL32(98, 52, 210, a));
  const ImVec2 tick[3] = {ImVec2(x0 - 4, y + 1), ImVec2(x0 - 1, y + 4), ImVec2(x0 + 4.5f, y - 3)};
  p.draw->AddPolyline(tick, 3, IM_COL32(255, 255, 255, a), 0, 1.8f);
  p.text(ImVec2(x0 + 22, y), {ui::HAlign::Left, ui::VAlign::Center}, text, 14, IM_COL32(232, 226, 250, a));
}

}  // namespace

// Draws one frame of the tour over the whole window until `onboarding_done` is set; without that
// flag there is no tour. Clicks are only gathered in `input` while drawing and go through
// `next_tour_state` at the end, so the whole frame shows the same step.
void onboarding_tour(UiState& ui, const WindowInput& in, std::vector<UiCommand>& commands) {
  if (!in.onboarding_done || *in.onboarding_done) return;
  const float t = static_cast<float>(ImGui::GetTime());
  // Zero means that no step has started yet. Taking the current time here makes the first entrance
  // begin at its start instead of partway through.
  if (ui.tour_step_started == 0) ui.tour_step_started = t;
  // Bounds the stored step before it is used as an index into the six steps.
  const std::uint64_t s = std::min<std::uint64_t>(ui.tour_step, 5);
  const TourStep& step = tour_steps()[s];
  const float e = t - ui.tour_step_started;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 W = vp->Size;
  // Draw lists use absolute coordinates, so the viewport's position is added here and to the card
  // below.
  const ImVec2 C(vp->Pos.x + W.x / 2, vp->Pos.y + W.y / 2);

  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(W);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::Begin("##overlay-onboarding-tour", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  // Begin has already read these three styles, so they can be popped before anything inside is
  // drawn.
  ImGui::PopStyleVar(3);
  // Repeated each frame, so a window that came to the front since the last one does not cover the
  // tour.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ui::begin_access_panel("Welcome tour", vp->Pos, ImVec2(vp->Pos.x + W.x, vp->Pos.y + W.y));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const Painter p{draw};

  ui::paint_gradient_rect(draw, vp->Pos, ImVec2(vp->Pos.x + W.x, vp->Pos.y + W.y), IM_COL32(92, 36, 206, 70),
                          IM_COL32(255, 106, 0, 40));
  for (int i = 0; i < 7; ++i) {
    const TourRing r = tour_background_ring(i, t, W);
    if (r.alpha > 0) draw->AddCircle(ImVec2(C.x, C.y - 20), r.radius, with_alpha(r.color, r.alpha), 96, r.width);
  }
  for (int i = 0; i < 9; ++i) {
    const TourParticle q = tour_particle(i, t, C, W);
    draw->AddCircleFilled(q.center, q.radius, q.color, 48);
  }
  TourRect K = tour_card(W);
  K.min = ImVec2(K.min.x + vp->Pos.x, K.min.y + vp->Pos.y);
  K.max = ImVec2(K.max.x + vp->Pos.x, K.max.y + vp->Pos.y);
  const float k = (K.min.x + K.max.x) / 2;
  // The draw list paints in call order: the shadow, then the card over it, then the outline.
  draw->AddRectFilled(ImVec2(K.min.x - 2, K.min.y + 10), ImVec2(K.max.x + 2, K.max.y + 14), IM_COL32(0, 0, 0, 90), 30);
  draw->AddRectFilled(K.min, K.max, IM_COL32(28, 20, 56, 238), 28);
  draw->AddRect(K.min, K.max, IM_COL32(160, 130, 255, 70), 28, 0, 1);

  const TourEntrance in_anim = tour_entrance(e);
  const float q = in_anim.q, slide = in_anim.slide;
  // The content moves by `slide` while the card itself stays still.
  const ImVec2 I(k, K.min.y + 110 + slide);
  for (int j = 0; j < 3; ++j) {
    const TourRing r = tour_halo_ring(j, t, q);
    if (r.alpha > 0) draw->AddCircle(I, r.radius, with_alpha(r.color, r.alpha), 64, r.width);
  }
  draw->AddCircleFilled(I, 60, IM_COL32(70, 40, 150, alpha_of(0.55f * q)), 64);
  // The first step shows a moving ring in place of the icon listed for it.
  if (ui.tour_step == 0) {
    ui::paint_gradient_ring(draw, ImVec2(I.x - 46, I.y - 46), ImVec2(I.x + 46, I.y + 46), 1.6f * t);
  } else {
    ui::paint_icon(draw, ImVec2(I.x - 33, I.y - 33), ImVec2(I.x + 33, I.y + 33), step.icon,
                   IM_COL32(255, 255, 255, alpha_of(q)));
  }
  const ui::Anchor centred{ui::HAlign::Center, ui::VAlign::Center};
  const ui::Anchor left{ui::HAlign::Left, ui::VAlign::Center};
  p.text(ImVec2(k, K.min.y + 205 + slide), centred, step.title, 30, IM_COL32(255, 255, 255, alpha_of(q)));
  p.text(ImVec2(k, K.min.y + 240 + slide), centred, step.subtitle, 14.5f, IM_COL32(205, 195, 240, alpha_of(q)));
  const float x0 = K.min.x + 56;
  for (std::size_t j = 0; j < step.bullets.size(); ++j)
    bullet(p, x0, K.min.y + 282 + slide + 34 * static_cast<float>(j), step.bullets[j],
           tour_bullet_alpha(e, static_cast<int>(j)));

  TourInput input;
  // The last step only. Its controls use the space that bullets take on the middle steps.
  if (ui.tour_step > 4) {
    const float y1 = K.min.y + 284 + slide;
    p.text(ImVec2(x0, y1), left, "Appearance", 14, IM_COL32(205, 195, 240, alpha_of(q)));
    // The saved setting counts before the mode in use. Without a setting to write to, the buttons
    // still show the current mode but a click changes nothing.
    const bool dark = in.dark_mode_setting ? *in.dark_mode_setting : in.dark_mode;
    for (int n = 0; n < 2; ++n) {
      // Buttons 98 wide placed 110 apart leave a gap of 12.
      const ImVec2 bmin(K.min.x + 170 + 110 * static_cast<float>(n), y1 - 17), bmax(bmin.x + 98, y1 + 17);
      const std::string_view label = n == 0 ? "Light" : "Dark";
      ui::Response r = control_at("tour-theme" + std::to_string(n), bmin, bmax, label);
      const bool matches = (n == 1) == dark;
      if (matches) {
        ui::paint_gradient_pill(draw, bmin, bmax, 0, 1);
      } else {
        draw->AddRectFilled(bmin, bmax, IM_COL32(255, 255, 255, r.hovered ? 35 : 17), 17);
        draw->AddRect(bmin, bmax, IM_COL32(255, 255, 255, 51), 17, 0, 1);
      }
      p.text(ImVec2((bmin.x + bmax.x) / 2, y1), centred, label, 13, ui::kWhite);
      // A click on the choice already in force is ignored, so settings are saved only after a
      // change.
      if (r.clicked && !matches && in.dark_mode_setting) {
        *in.dark_mode_setting = n == 1;
        if (in.save_settings) in.save_settings();
      }
    }
    const float y2 = y1 + 56;
    p.text(ImVec2(x0, y2), left, "Default browser", 14, IM_COL32(255, 255, 255, alpha_of(q)));
    const ImVec2 dmin(K.min.x + 170, y2 - 19), dmax(dmin.x + 240, y2 + 19);
    ui::Response d = control_at("tour-default", dmin, dmax, "Set Kelvarin as default browser");
    draw->AddRectFilled(dmin, dmax, IM_COL32(255, 255, 255, d.hovered ? 40 : 20), 19);
    draw->AddRect(dmin, dmax, IM_COL32(255, 150, 70, alpha_of(q)), 19, 0, 1.2f);
    p.text(ImVec2((dmin.x + dmax.x) / 2, y2), centred, "Set Kelvarin as default browser", 13, ui::kWhite);
    // Queues the request and leaves the step alone, so the tour stays open.
    if (d.clicked) commands.emplace_back(command::OpenDefaultAppsSettings{});
    p.text(ImVec2(x0, y2 + 40), left, kDefaultBrowserHint, 12, IM_COL32(180, 170, 220, alpha_of(q)));
  }

  for (int n = 0; n < 6; ++n) {
    // Subtracting 2.5 centres the six marks: they run from -55 to 55 around the middle of the
    // card.
    const ImVec2 c(k + (static_cast<float>(n) - 2.5f) * 22, K.max.y - 92);
    // The current step is a wide mark with no control, so it cannot be clicked to replay itself.
    if (static_cast<std::uint64_t>(n) == s) {
      draw->AddRectFilled(ImVec2(c.x - 11, c.y - 4), ImVec2(c.x + 11, c.y + 4), IM_COL32(255, 130, 40, 255), 4);
      continue;
    }
    // The clickable square is 18 wide around a dot of 8, which makes it easier to hit.
    ui::Response r = control_at("tour-dot" + std::to_string(n), ImVec2(c.x - 9, c.y - 9), ImVec2(c.x + 9, c.y + 9),
                                "Step " + std::to_string(n + 1));
    draw->AddCircleFilled(c, 4, IM_COL32(255, 255, 255, r.hovered ? 153 : 71));
    if (r.clicked) input.requested_step = static_cast<std::uint64_t>(n);
  }
  const ImVec2 pmin(K.max.x - 206, K.max.y - 62), pmax(pmin.x + 150, pmin.y + 40);
  const std::string_view primary = s == 0 ? "Take the tour" : s == 5 ? "Start browsing" : "Next";
  ui::Response pr = control_at("tour-primary", pmin, pmax, primary);
  ui::paint_gradient_pill(draw, pmin, pmax, pr.hovered ? 0.12f : 0.0f, 1.0f);
  p.text(ImVec2((pmin.x + pmax.x) / 2, (pmin.y + pmax.y) / 2), centred, primary, 14, ui::kWhite);
  if (pr.clicked) {
    if (s == 5)
      input.finished = true;
    else
      input.requested_step = s + 1;
  }
  // There is nothing before the first step, and `s` is unsigned: 0 - 1 would wrap to a huge number
  // that the clamp turns into the last step.
  if (s >= 1) {
    const ImVec2 bmin(pmin.x - 100, pmin.y), bmax(bmin.x + 88, pmax.y);
    ui::Response b = control_at("tour-back", bmin, bmax, "Back");
    draw->AddRectFilled(bmin, bmax, IM_COL32(255, 255, 255, b.hovered ? 35 : 17), 20);
    draw->AddRect(bmin, bmax, IM_COL32(255, 255, 255, 51), 20, 0, 1);
    p.text(ImVec2((bmin.x + bmax.x) / 2, (bmin.y + bmax.y) / 2), centred, "Back", 14, ui::kWhite);
    if (b.clicked) input.requested_step = s - 1;
  }
  // Left out on the last step, where the primary button already finishes the tour.
  if (s <= 4) {
    const ImVec2 smin(x0, pmin.y), smax(x0 + 110, pmax.y);
    ui::Response sk = control_at("tour-skip", smin, smax, "Skip tour");
    p.text(ImVec2(x0, (smin.y + smax.y) / 2), left, "Skip tour", 13.5f,
           IM_COL32(210, 200, 245, sk.hovered ? 255 : 178));
    if (sk.clicked) input.finished = true;
  }
  ui::end_access_panel();
  ImGui::End();

  // Escape counts as finishing, so it also marks the tour as done for good.
  input.escape = ui::escape_pressed_this_frame();
  const TourState next = next_tour_state({ui.tour_step, ui.tour_step_started, false}, input, t);
  ui.tour_step = next.step;
  ui.tour_step_started = next.step_started;
  if (next.done) {
    *in.onboarding_done = true;
    if (in.save_settings) in.save_settings();
  }
  // The animation depends on the time, so each frame has to ask for the next. After the final one
  // this brings a frame without the tour.
  ui::request_repaint();
}

}  // namespace kelvarin::ui
