// Texts that come from the web (see web_text.h): shaped by their own
// script, not by the interface language.
#include "kelvarin/ui/foundation/web_text.h"

#include <cmath>

#include "kelvarin/text/shaping.h"

namespace kelvarin::ui {

void paint_web_text(ImDrawList* draw, ImVec2 at, ui::Anchor anchor, std::string_view text, float size, ImU32 colour) {
  if (!text::needs_complex_shaping(text)) {
    ui::paint_translated_text(draw, at, anchor, text, size, colour);
    return;
  }
  const ui::ShapedTextImage image = ui::shaped_text_image(text, size);
  float x = at.x, y = at.y;
  if (anchor.h == ui::HAlign::Center) x -= image.size.x / 2;
  if (anchor.h == ui::HAlign::Right) x -= image.size.x;
  if (anchor.v == ui::VAlign::Center) y -= image.size.y / 2;
  const ImVec2 min(std::round(x), std::round(y));
  draw->AddImage(image.texture, min, ImVec2(min.x + image.size.x, min.y + image.size.y), ImVec2(0, 0), ImVec2(1, 1),
                 colour);
}

}  // namespace kelvarin::ui
