// The slots through which workers started by the internal pages hand their
// results back to the window: each is shared by reference counting between
// the UI thread and any number of workers, and guarded by its own mutex.
// Either side holds the mutex only to put or take one value.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvarin/ui/foundation/picture_codec.h"

namespace kelvarin::ui {

// A sentence a screen's worker leaves for the status line (the shortcut
// icon dialog's failures).
struct StatusMessageSlot {
  std::mutex mutex;
  std::optional<std::string> message;  // under mutex; a new one replaces one not yet taken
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
