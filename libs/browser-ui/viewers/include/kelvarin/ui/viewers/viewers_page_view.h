#pragma once
// The PDF viewer's page view: the pages laid out in a scroll area at the
// current zoom, their pictures requested from the worker at the device's
// resolution, kept near the visible part, and the find hits painted over
// them. UI thread only.

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "kelvarin/ui/viewers/viewers.h"

namespace kelvarin::ui {

inline constexpr std::size_t kMaxPendingRenders = 3;
// Rows this far outside the visible part are neither painted nor rendered.
inline constexpr float kRenderMargin = 900.0f;

float fit_width_zoom(float area_width, float first_page_width);
std::int32_t scale_key(float render_scale);
// The middle one of the visible pages.
std::size_t middle_page(const std::vector<std::size_t>& visible);
// Pages whose textures survive the frame: within 2 of a visible page, and
// every page the view would request (so nothing it asks for is evicted).
std::set<std::size_t> kept_pages(const std::vector<std::size_t>& visible, const std::vector<std::size_t>& near);

// The last step of a viewer frame with page sizes and no error: fills the
void draw_pdf_pages(PdfViewerState& state, std::vector<TextureToFree>& textures_to_free);

}  // namespace kelvarin::ui
