// What the extension views make of the extension manager's records: the
// rows the toolbar and the extensions page show, and toolbar icons decoded
// within fixed bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvarin/engine/engine.h"
#include "kelvarin/extensions/browser_import.h"
#include "kelvarin/extensions/manifest.h"
#include "kelvarin/ui/window/window_state.h"
#include "common/ui_names.h"

namespace kelvarin::app {

struct ExtensionsState;
struct FrameBookkeeping;

// An icon file is read whole only below this size, and decoded only when
// its header says it is at most 512 x 512 (toolbar icons are 16 to 128).
inline constexpr std::size_t kMaxIconFileBytes = 1024 * 1024;
inline constexpr int kMaxIconSide = 512;

struct ExtensionIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};
// 8-bit RGBA of the icon at its own size, or why there is none.
std::expected<ExtensionIcon, std::string> decode_extension_icon(const std::filesystem::path& file);

InstalledExtension installed_view(const extensions::InstalledExtension& extension);
FoundExtension found_view(const extensions::FoundExtension& found);
// Marks, in `installed` (the views of `listed`, in the same order), each
// extension the running engine was started with but does not run, with
// the engine's words; one it runs under another id than the computed one
// gets its popup's address under the real id.
void apply_engine_outcomes(const ExtensionsState& extensions, const engine::EngineHandle& engine,
                           const std::vector<extensions::InstalledExtension>& listed,
                           std::vector<InstalledExtension>& installed);

// The extension page's and toolbar's views, rebuilt when the store or the
// engine's outcomes changed, and the open popup's record kept in step.
void rebuild_extension_views(ExtensionsState& extensions, FrameBookkeeping& window, UiState& ui,
                             const engine::EngineHandle& engine);
void keep_extension_popup_record(ExtensionsState& extensions, const engine::EngineHandle& engine);

}  // namespace kelvarin::app
