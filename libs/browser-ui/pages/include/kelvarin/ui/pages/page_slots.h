// The slots through which workers started by the internal pages hand their
// results back to the window: each is shared by reference counting between
// the UI thread and any number of workers, and guarded by its own mutex.
// Either side holds the mutex only to put or take one value.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kelvarin/ui/foundation/picture_codec.h"

namespace kelvarin::ui {

// One bookmark found by an import: address, then title.
using ImportedPair = std::pair<std::string, std::string>;

// The outcome of an import or export worker: the pairs found, in file
// order, or a sentence for the status line.
struct BookmarkJobResult {
  std::variant<std::vector<ImportedPair>, std::string> value;
};

struct BookmarkJobSlot {
  std::mutex mutex;
  std::optional<BookmarkJobResult> result;  // under mutex; a new one replaces one not yet taken
};

// The outcome of a picture import: success, or a failure with its message.
struct HomePictureOutcome {
  bool success = false;
  std::string message;
};

struct HomePictureSlot {
  std::mutex mutex;
  std::optional<HomePictureOutcome> outcome;  // under mutex
};

struct ShortcutIconResult {
  std::string address;
  std::optional<ui::RgbaImage> picture;
};

struct ShortcutIconResults {
  std::mutex mutex;
  std::vector<ShortcutIconResult> results;  // under mutex; the UI thread takes them all
};

}  // namespace kelvarin::ui
