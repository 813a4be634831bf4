// The user's own home page picture: a chosen file decoded, scaled down to
// fit 2560 x 1600 and kept as the baseline JPEG "home-background.jpg" in the
// profile folder. The import runs on a thread of its own and reports into
// the window's slot; the settings card takes the outcome.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kelvarin/ui/pages/page_slots.h"
#include "kelvarin/ui/foundation/picture_codec.h"

namespace kelvarin::ui {

inline constexpr std::string_view kHomePictureFile = "home-background.jpg";
inline constexpr PictureSize kHomePictureBounds{2560, 1600};
inline constexpr int kHomePictureQuality = 88;

// Decodes the file by its extension, scales and stores it. Writes go to a
// sibling file that is flushed and then renamed over the picture, and one
// import writes at a time, so a failed or concurrent import never leaves a
// broken or mixed picture behind. The error is the user's sentence.
std::expected<void, std::string> import_home_picture(const std::filesystem::path& profile_folder,
                                                     const std::filesystem::path& chosen);

// Asks for a file (the chooser returns none when the user cancelled).
using PictureChooser = std::function<std::expected<std::optional<std::filesystem::path>, std::string>()>;

// The worker body: no folder (a private window) fails at once without a
// dialog; a cancelled dialog reports nothing. Always asks for a repaint.
void choose_home_picture(std::optional<std::filesystem::path> profile_folder, std::shared_ptr<ui::HomePictureSlot> slot,
                         const PictureChooser& chooser);

// Starts the worker with the native dialog and does not wait for it.
void start_home_picture_import(std::optional<std::filesystem::path> profile_folder,
                               std::shared_ptr<ui::HomePictureSlot> slot);

// Takes the outcome waiting in the slot, if any.
std::optional<ui::HomePictureOutcome> take_home_picture_outcome(ui::HomePictureSlot& slot);

}  // namespace kelvarin::ui
