#pragma once
// Pictograms and brand gradients drawn as stroked lines and meshes, so that
// they stay sharp at every scale and take any colour.

#include <array>
#include <cstdint>

#include <imgui.h>

#include "kelvarin/ui/foundation/style.h"

namespace kelvarin::ui {

enum class IconKind : std::uint8_t {
  Back = 0,
  Forward = 1,
  Reload = 2,
  Home = 3,
  Search = 4,
  Shield = 5,
  Clock = 6,
  Download = 7,
  Key = 8,
  Puzzle = 9,
  Gear = 10,
  Plus = 11,
  Close = 12,
  Star = 13,
  Menu = 14,
  Sidebar = 15,
  Person = 16,
  Lock = 17,
  ArrowRight = 18,
  Pin = 19,
  Flame = 20,
};
inline constexpr int kIconKindCount = 21;

// The same byte values as the site-permission kinds of the profile.
enum class PermissionIconKind : std::uint8_t {
  Camera = 0,
  Microphone = 1,
  Location = 2,
  Notifications = 3,
  Clipboard = 4,
  MultipleDownloads = 5,
};

inline constexpr float kIconStroke = 1.7f;

void paint_icon(ImDrawList* painter, ImVec2 min, ImVec2 max, IconKind kind, ImU32 color);
void paint_permission_icon(ImDrawList* painter, float x, float y, float size, PermissionIconKind kind, ImU32 color);

// brand(t): (92,36,206) at 0 to (255,106,0) at 1; t is clamped to [0,1].
ImU32 brand_color(float t);
void paint_gradient_pill(ImDrawList* painter, ImVec2 min, ImVec2 max, float left_t, float right_t);
void paint_gradient_ring(ImDrawList* painter, ImVec2 min, ImVec2 max, float rotation);
void paint_gradient_rect(ImDrawList* painter, ImVec2 min, ImVec2 max, ImU32 left, ImU32 right);
void paint_vertical_gradient(ImDrawList* painter, ImVec2 min, ImVec2 max, ImU32 top, ImU32 bottom);

// A soft shadow under a rounded rectangle (the toolkit has none of its own):
// layered rounded rectangles whose alpha falls off over the blur width.
void paint_shadow(ImDrawList* painter, ImVec2 min, ImVec2 max, float rounding, const Shadow& shadow);
// A loading spinner: an arc turning with the time in seconds.
void paint_spinner(ImDrawList* painter, ImVec2 center, float radius, ImU32 color, double time);

}  // namespace kelvarin::ui
