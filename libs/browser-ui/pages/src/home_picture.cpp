// The own picture's import (see home_picture.h).
#include "kelvarin/ui/pages/home_picture.h"

#include <mutex>
#include <thread>

#include "kelvarin/base/files.h"
#include "kelvarin/ui/foundation/file_dialog.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::ui {
namespace {

// One message serves an unrecognised extension, an unreadable file and a failed decode; encoding
// and writing failures return their own text.
constexpr std::string_view kCannotOpen = "That picture could not be opened.";

// Imports of every window write the one file: the sibling and the rename
// happen under this lock, one import at a time.
std::mutex g_write_lock;

}  // namespace

// Reads, decodes, fits and re-encodes the chosen picture as a JPEG. The profile folder is not
// touched until decoding has succeeded, so a bad choice leaves an earlier picture as it was.
std::expected<void, std::string> import_home_picture(const std::filesystem::path& profile_folder,
                                                     const std::filesystem::path& chosen) {
  const std::optional<PictureFormat> format = picture_format_by_extension(chosen);
  if (!format) return std::unexpected(std::string(kCannotOpen));
  auto bytes = base::read_file(chosen);
  if (!bytes) return std::unexpected(std::string(kCannotOpen));
  // A JPEG (most photographs) is shrunk in the decoder to the nearest of
  // its sizes above the bounds; the filter does the rest.
  const std::optional<JpegInfo> header = *format == PictureFormat::Jpeg ? read_jpeg_info(*bytes) : std::nullopt;
  // A JPEG whose header cannot be read has no size to fit, so it goes through the general decoder
  // like the other formats.
  auto picture = header ? decode_jpeg_at_least(*bytes, fit_within({header->width, header->height}, kHomePictureBounds))
                        : decode_picture(*bytes, *format);
  if (!picture) return std::unexpected(std::string(kCannotOpen));
  // The encoded bytes are finished with. clear() alone would keep the capacity during scaling and
  // encoding.
  bytes->clear();
  bytes->shrink_to_fit();
  // A JPEG is fitted by its header size, because the decoder may already have reduced the picture
  // and rounded its sides.
  const PictureSize size =
      fit_within(header ? PictureSize{header->width, header->height} : PictureSize{picture->width, picture->height},
                 kHomePictureBounds);
  if (size.width != picture->width || size.height != picture->height) *picture = scale_triangle(*picture, size);
  // The error_code overload keeps a filesystem error from throwing on the import thread. A folder
  // that could not be made is left for the write to report.
  std::error_code ignored;
  std::filesystem::create_directories(profile_folder, ignored);
  auto jpeg = encode_baseline_jpeg(*picture, kHomePictureQuality);
  if (!jpeg) return std::unexpected(jpeg.error());
  // Taken only now, so a slow decode in one window does not hold up another window's write.
  std::lock_guard lock(g_write_lock);
  auto written = base::write_file_atomic(profile_folder / kHomePictureFile, *jpeg);
  if (!written) return std::unexpected(written.error().message);
  return {};
}

void choose_home_picture(std::optional<std::filesystem::path> profile_folder, std::shared_ptr<ui::HomePictureSlot> slot,
                         const PictureChooser& chooser) {
  std::optional<ui::HomePictureOutcome> outcome;
  if (!profile_folder) {
    outcome = ui::HomePictureOutcome{false, "There is no profile folder to keep the picture in."};
  } else if (auto chosen = chooser(); !chosen) {
    outcome = ui::HomePictureOutcome{false, chosen.error()};
  } else if (*chosen) {
    auto done = import_home_picture(*profile_folder, **chosen);
    outcome = done ? ui::HomePictureOutcome{true, {}} : ui::HomePictureOutcome{false, done.error()};
  }
  // A chooser that returns no path leaves the outcome empty, and the slot then keeps what it held.
  if (outcome) {
    std::lock_guard lock(slot->mutex);
    slot->outcome = std::move(outcome);
  }
  request_repaint();
}

// The thread is detached and may outlive its caller, so it owns the folder and shares ownership of
// the slot.
void start_home_picture_import(std::optional<std::filesystem::path> profile_folder,
                               std::shared_ptr<ui::HomePictureSlot> slot) {
  std::thread([folder = std::move(profile_folder), slot = std::move(slot)]() mutable {
    choose_home_picture(std::move(folder), std::move(slot), [] {
      return run_file_dialog(
          {false, "Choose a home page picture", {{"Pictures", {"jpg", "jpeg", "png", "webp", "bmp", "gif"}}}, {}});
    });
  }).detach();
}

std::optional<ui::HomePictureOutcome> take_home_picture_outcome(ui::HomePictureSlot& slot) {
  std::lock_guard lock(slot.mutex);
  std::optional<ui::HomePictureOutcome> out = std::move(slot.outcome);
  // Moving from an optional leaves it engaged; without the reset the next call would report an
  // outcome again.
  slot.outcome.reset();
  return out;
}

}  // namespace kelvarin::ui
