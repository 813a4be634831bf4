/*
 * Draws and measures interface texts in the chosen language. Each text is translated first; if it
 * then needs complex shaping, it is laid out, rasterized to a white image and drawn with the text
 * colour as tint, otherwise the toolkit's baked fonts draw it. Shaped images are cached per thread
 * by text, size, pixel density and wrap width, and stay in the texture store until
 * sweep_shaped_text_cache queues and later frees them. That sweep also advances the frame counter
 * by which the cache judges age, so it has to run once per frame.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include <imgui_internal.h>

#include "i18n_state.h"
#include "kelvarin/text/shaping.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/mirrored_rows.h"
#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/foundation/textures.h"

namespace kelvarin::ui {
namespace {

constexpr ImU32 kHintColor = IM_COL32(140, 136, 170, 255);
constexpr float kSmallestLabelWrap = 40.0f;
// Ages are checked at every 300th frame. An image last used at frame 299 is 301 frames old at 600
// and stays, then 601 old at 900 and goes; one last used at frame 300 lasts until 1200.
constexpr std::uint64_t kSweepEvery = 300;
constexpr std::uint64_t kIdleFrames = 601;
constexpr std::size_t kMaxEntries = 1500;

std::uint32_t saturate_u32(double v) {
  // Written as a negation so that NaN also gives 0; casting NaN, a negative or a too large value
  // to an unsigned integer would be undefined.
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

ImFont* ui_font(float size) { return font_for_size(size, FontFamily::Proportional); }

// Texts read right to left when they start with an Arabic-script word, and
// also, in an Arabic-script interface, when they hold one at all: an Urdu
// text that opens with "Kelvarin" or "Chrome" still reads from the right.
bool reads_right_to_left(std::string_view text, std::string_view language) {
  if (text::is_right_to_left(text)) return true;
  return catalogue_code_for_language(language) == "ur" && text::contains_script(text, text::ScriptClass::Arabic);
}

// Images made in a store that is gone went with it: forget them unfreed.
void forget_images_of_other_stores(detail::I18nState& state) {
  if (state.store_generation == texture_store_generation()) return;
  state.shaped_cache.clear();
  state.release_list.clear();
  state.store_generation = texture_store_generation();
}

}  // namespace

// Rounds the measures down to whole steps so that tiny float differences share one image: sizes
// 14.02 and 14.07 both give 140. The wrap width gets 1 added, so a wrap of 0 gives 1 and stays
// apart from 0, which means no wrapping; a wrap of 200 gives 2001.
ShapedTextKey make_shaped_text_key(std::string_view text, float size, float ppp, std::optional<float> wrap) {
  ShapedTextKey key;
  key.text = std::string(text);
  key.size_tenths = saturate_u32(static_cast<double>(size) * 10.0);
  key.ppp_hundredths = saturate_u32(static_cast<double>(ppp) * 100.0);
  key.wrap_tenths = wrap ? saturate_u32(static_cast<double>(*wrap) * 10.0 + 1.0) : 0;
  return key;
}

// Evens out how large the scripts look beside each other. It goes by the language code, not the
// catalogue, so a language that borrows a catalogue needs its own entry here to differ from 1.05.
float shaped_size_factor(std::string_view language) {
  if (language == "ta" || language == "ml") return 0.92f;
  if (language == "te" || language == "kn" || language == "or") return 1.0f;
  if (language == "ur" || language == "ks" || language == "sd") return 1.08f;
  return 1.05f;
}

// Returns the cached image or makes it now. Size and wrap come in as points, the layout and raster
// work in pixels, and the size returned is in points again. The handle belongs to the cache, so
// callers draw with it in the current frame and ask again in the next.
ShapedTextImage shaped_text_image(std::string_view text, float size, std::optional<float> wrap) {
  const float ppp = pixels_per_point();
  ShapedTextKey key = make_shaped_text_key(text, size, ppp, wrap);
  auto& state = detail::i18n_state();
  forget_images_of_other_stores(state);
  if (auto it = state.shaped_cache.find(key); it != state.shaped_cache.end()) {
    it->second.last_used = state.frame;
    return {it->second.texture, it->second.size};
  }
  // For Tamil at size 14 and 2 pixels per point this is 14 * 2 * 0.92 = 25.76 pixels.
  const float pixel_size = size * ppp * shaped_size_factor(state.language);
  std::optional<float> pixel_wrap;
  if (wrap) pixel_wrap = *wrap * ppp;
  text::ShapedLayout layout =
      text::layout_shaped_text(text, pixel_size, pixel_wrap, reads_right_to_left(text, state.language));
  text::CoverageImage coverage = text::rasterize_shaped_text(layout, pixel_size);

  // The toolkit blends unmultiplied colours, so the image is white with the
  // coverage as its opacity; the tint then gives the text colour.
  std::vector<std::uint8_t> rgba(coverage.pixels.size() * 4);
  for (std::size_t i = 0; i < coverage.pixels.size(); ++i) {
    rgba[i * 4 + 0] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = 255;
    rgba[i * 4 + 3] = coverage.pixels[i];
  }
  ImTextureID id = texture_store().create("shaped-text", coverage.width, coverage.height, rgba, PixelFormat::Rgba,
                                          TextureOptions{true, true});
  ImVec2 points(static_cast<float>(coverage.width) / ppp, static_cast<float>(coverage.height) / ppp);
  state.shaped_cache.emplace(std::move(key), detail::ShapedTextEntry{id, points, state.frame});
  return {id, points};
}

// The order matters: what was queued before this call is freed first, and what this call queues
// waits for the next one. An image the current frame has drawn can be among the newly queued, and
// its draw list must still find the texture.
void sweep_shaped_text_cache() {
  auto& state = detail::i18n_state();
  forget_images_of_other_stores(state);
  for (ImTextureID id : state.release_list)
    if (id) texture_store().free(id);
  state.release_list.clear();
  state.frame += 1;
  if (state.frame % kSweepEvery == 0) {
    for (auto it = state.shaped_cache.begin(); it != state.shaped_cache.end();) {
      if (state.frame - it->second.last_used >= kIdleFrames) {
        state.release_list.push_back(it->second.texture);
        it = state.shaped_cache.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Past the cap everything is dropped, not just the oldest; texts still on screen are shaped
  // again when next drawn.
  if (state.shaped_cache.size() > kMaxEntries) {
    for (auto& [k, e] : state.shaped_cache) state.release_list.push_back(e.texture);
    state.shaped_cache.clear();
  }
}

ShapedCacheStats shaped_cache_stats() {
  auto& state = detail::i18n_state();
  return {state.shaped_cache.size(), state.release_list.size(), state.frame};
}

namespace {

// A shaped image lands on whole pixels: sampled between pixels, its
// glyphs would come out blurred.
ImVec2 on_pixel_grid(ImVec2 p) {
  // At 1.5 pixels per point, x = 10.3 is pixel 15.45, which rounds to 15 and gives 10.0 points.
  const float ppp = pixels_per_point();
  return ImVec2(std::round(p.x * ppp) / ppp, std::round(p.y * ppp) / ppp);
}

// In a column the label wraps at the available width, as the shaped road
// does; in a row it stays on one line.
Response ordinary_label(std::string_view text, float size, std::optional<ImU32> color, bool horizontal, bool strong) {
  // The baked font of the nearest size is scaled to this one while it draws.
  const FontFamily family = strong ? FontFamily::Strong : FontFamily::Proportional;
  ImFont* font = font_for_size(size, family);
  const float scale_before = font ? font->Scale : 1.0f;
  if (font) {
    // Set before PushFont, which works out the current text size from the scale: a font baked at
    // 16 and wanted at 14 gets 0.875. The scale belongs to the font object, so it is put back
    // below or later texts in this font would keep it.
    font->Scale = toolkit_font_size(size, family) / font->FontSize;
    ImGui::PushFont(font);
  }
  if (color) ImGui::PushStyleColor(ImGuiCol_Text, *color);
  // A wrap position the caller set (a card's text column) stands; without
  // one the label wraps at the window's edge.
  const bool wrap_at_edge = !horizontal && ImGui::GetCurrentWindow()->DC.TextWrapPos < 0.0f;
  if (wrap_at_edge) ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (wrap_at_edge) ImGui::PopTextWrapPos();
  if (color) ImGui::PopStyleColor();
  if (font) {
    ImGui::PopFont();
    font->Scale = scale_before;
  }
  return {ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), false, ImGui::IsItemHovered(), false};
}

}  // namespace

bool interface_right_to_left() {
  return catalogue_active() && catalogue_code_for_language(detail::i18n_state().language) == "ur";
}

// Takes one of three roads: the plain label when no catalogue is active or the text is empty, the
// plain label with the translation, or a shaped image. Each road reports both the original and the
// shown text to the trace.
Response translated_label(const RichText& rich, bool horizontal) {
  if (!catalogue_active() || rich.text.empty()) {
    Response r = ordinary_label(rich.text, rich.size, rich.color, horizontal, rich.strong);
    trace_text(rich.text, rich.text, r.min, r.max, rich.size, rich.color.value_or(current_visuals().text_color()));
    return r;
  }
  Translated t = translate(rich.text);
  if (!text::needs_complex_shaping(t.view())) {
    Response r = ordinary_label(t.view(), rich.size, rich.color, horizontal, rich.strong);
    trace_text(rich.text, t.view(), r.min, r.max, rich.size, rich.color.value_or(current_visuals().text_color()));
    return r;
  }

  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  // A wrap position set by the caller can only narrow the line, since the smaller of the two
  // widths counts. With none set, or 0, the line runs to the edge of the content region.
  const float avail = window->DC.TextWrapPos > 0.0f
                          ? std::min(ImGui::GetContentRegionAvail().x,
                                     ImGui::CalcWrapWidthForPos(window->DC.CursorPos, window->DC.TextWrapPos))
                          : ImGui::GetContentRegionAvail().x;
  ShapedTextImage image = shaped_text_image(t.view(), rich.size, std::max(avail, kSmallestLabelWrap));
  ImVec2 alloc = image.size;
  const bool rtl_block = reads_right_to_left(t.view(), detail::i18n_state().language) && !horizontal;
  // A right-to-left block reserves the full width so its image can sit against the right edge:
  // with 300 available and an image 120 wide, it starts 180 in. In a row it keeps its own width,
  // so the next item follows directly.
  if (rtl_block) alloc.x = std::max(image.size.x, avail);
  ImGui::Dummy(alloc);
  ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  Response r{min, max, false, ImGui::IsItemHovered(), false};
  trace_text(rich.text, t.view(), min, max, rich.size, rich.color.value_or(current_visuals().text_color()));
  // The space is reserved and the text traced before this test, so a label scrolled out of sight
  // costs no drawing but still counts in the layout.
  if (ImGui::IsItemVisible()) {
    ImVec2 at = on_pixel_grid(ImVec2(rtl_block ? max.x - image.size.x : min.x, min.y));
    ImU32 tint = rich.color ? *rich.color : current_visuals().text_color();
    ImGui::GetWindowDrawList()->AddImage(image.texture, at, ImVec2(at.x + image.size.x, at.y + image.size.y),
                                         ImVec2(0, 0), ImVec2(1, 1), tint);
  }
  return r;
}

Response translated_label_str(std::string_view text) {
  RichText rich;
  rich.text = std::string(text);
  return translated_label(rich);
}

// Draws at a fixed point without wrapping and returns the rectangle covered. The text is measured
// first, since centre and right anchors need its width: right-anchored at x = 200 and 50 wide, it
// starts at 150. A vertical anchor other than Top centres it on the point.
std::pair<ImVec2, ImVec2> paint_translated_text(ImDrawList* painter, ImVec2 point, Anchor anchor, std::string_view text,
                                                float size, ImU32 color) {
  Translated t = translate(text);
  auto place = [&](ImVec2 sz) {
    float x = anchor.h == HAlign::Left ? point.x : anchor.h == HAlign::Center ? point.x - sz.x / 2 : point.x - sz.x;
    float y = anchor.v == VAlign::Top ? point.y : point.y - sz.y / 2;
    return ImVec2(x, y);
  };
  if (catalogue_active() && text::needs_complex_shaping(t.view())) {
    ShapedTextImage image = shaped_text_image(t.view(), size);
    ImVec2 at = on_pixel_grid(place(image.size));
    ImVec2 end(at.x + image.size.x, at.y + image.size.y);
    painter->AddImage(image.texture, at, end, ImVec2(0, 0), ImVec2(1, 1), color);
    trace_text(text, t.view(), at, end, size, color);
    return {at, end};
  }
  ImFont* font = ui_font(size);
  std::string_view s = t.view();
  const float px = toolkit_font_size(size);
  // Without a font the size is zero and nothing is drawn, but the anchor point is still returned
  // as an empty rectangle.
  ImVec2 sz = font ? font->CalcTextSizeA(px, FLT_MAX, 0.0f, s.data(), s.data() + s.size()) : ImVec2(0, 0);
  ImVec2 at = place(sz);
  if (font) painter->AddText(font, px, at, color, s.data(), s.data() + s.size());
  trace_text(text, s, at, ImVec2(at.x + sz.x, at.y + sz.y), size, color);
  return {at, ImVec2(at.x + sz.x, at.y + sz.y)};
}

// Fills each {} with the next argument: "{} of {}" with 3 and 10 gives "3 of 10". Once the
// arguments run out, further {} stay in the text; surplus arguments are ignored. Inserted text is
// not searched for {} again.
std::string format_text(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out.push_back(format[i]);
    }
  }
  return out;
}

std::pair<ImVec2, ImVec2> paint_formatted_text(ImDrawList* painter, ImVec2 point, Anchor anchor,
                                               std::string_view format, std::initializer_list<std::string_view> args,
                                               float size, ImU32 color) {
  return paint_translated_text(painter, point, anchor, format_text(format, args), size, color);
}

// Must choose between image and font as paint_translated_text does, or the measure would not fit
// what is painted. Measuring a shaped text makes its image, which painting at the same size then
// finds in the cache.
float translated_text_width(std::string_view text, float size) {
  Translated t = translate(text);
  if (catalogue_active() && text::needs_complex_shaping(t.view())) return shaped_text_image(t.view(), size).size.x;
  ImFont* font = ui_font(size);
  std::string_view s = t.view();
  return font ? font->CalcTextSizeA(toolkit_font_size(size), FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x : 0.0f;
}

// Gives an empty hint when the text needs shaping, because the field's own font cannot draw it;
// paint_shaped_hint tests the same condition and paints the image instead, so the two do not
// overlap.
std::string translated_hint(std::string_view text) {
  Translated t = translate(text);
  if (catalogue_active() && text::needs_complex_shaping(t.view())) return {};
  return std::string(t.view());
}

void paint_shaped_hint(ImDrawList* painter, ImVec2 field_min, ImVec2 field_max, bool field_is_empty,
                       std::string_view text, float size) {
  if (!field_is_empty || !catalogue_active()) return;
  Translated t = translate(text);
  if (!text::needs_complex_shaping(t.view())) return;
  ShapedTextImage image = shaped_text_image(t.view(), size);
  // Sits 2 points in from the left and centred in height: a field from y = 10 to 40 with an image
  // 20 high puts its top at 15.
  const ImVec2 at = on_pixel_grid(ImVec2(field_min.x + 2, (field_min.y + field_max.y) / 2 - image.size.y / 2));
  const float x = at.x, y = at.y;
  painter->AddImage(image.texture, ImVec2(x, y), ImVec2(x + image.size.x, y + image.size.y), ImVec2(0, 0), ImVec2(1, 1),
                    kHintColor);
}

}  // namespace kelvarin::ui
