/*
 * Applies the settings' theme and language to the interface, and sweeps the shaped-text cache when
 * a window body is finished.
 */
#include "kelvarin/ui/window/frame_settings.h"

#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/style.h"

namespace kelvarin::ui {

void apply_frame_settings(ImGuiContext* context, const core::Settings& settings) {
  apply_theme_visuals(context, settings.dark_mode);
  switch_catalogue(settings.language);
}

void finish_window_body() { sweep_shaped_text_cache(); }

}  // namespace kelvarin::ui
