// The window's record of its extensions: the profile's store, the last
// scan of other browsers, the jobs that read and copy folders, what the
// running engine was started with, and the toolbar popup (its place,
// texture and focus) with the toolbar icons. UI thread; the jobs' channel
// and busy flag are shared with the job thread.
#pragma once

#include <atomic>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <imgui.h>

#include "common/clock.h"
#include "common/ui_names.h"
#include "common/worker_jobs.h"
#include "kelvarin/extensions/browser_import.h"
#include "kelvarin/extensions/extension_store.h"
#include "kelvarin/ui/foundation/ui_command.h"

namespace kelvarin::app {

namespace extension_result {
struct Scanned {
  std::vector<extensions::FoundExtension> found;
};
// A folder copied in under its id, or the sentence why not.
struct Loaded {
  std::expected<std::string, std::string> id;
};
struct Imported {
  std::string name;
  std::expected<std::string, std::string> id;
};
// The ids copied in by "Import all", in list order, and the sentences of
// the ones refused.
struct ImportedAll {
  std::vector<std::string> ids;
  std::vector<std::string> refused;
};
struct Failed {
  std::string message;
};
}  // namespace extension_result
using ExtensionJobResult = std::variant<extension_result::Scanned, extension_result::Loaded, extension_result::Imported,
                                        extension_result::ImportedAll, extension_result::Failed>;

struct ExtensionJobs {
  // Sent by the job thread, received by the UI thread.
  std::shared_ptr<Channel<ExtensionJobResult>> results = std::make_shared<Channel<ExtensionJobResult>>();
  // Raised by the UI thread at launch, lowered by the job as it leaves.
  std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
  // Actions that came while a job ran (UI thread only).
  std::deque<ExtensionAction> waiting;
};

struct ExtensionsState {
  // The profile's "extensions" folder; absent in a private window.
  std::optional<extensions::ExtensionStore> store;
  std::vector<extensions::FoundExtension> found;  // the last scan's
  ExtensionJobs jobs;
  bool changed = true;
  // The folders the running engine was started with, in order, and the
  // version of its outcomes the views last showed.
  std::vector<std::filesystem::path> engine_folders;
  unsigned outcomes_seen = 0;
  // The open popup's extension, its button and its size.
  std::optional<std::string> popup;
  ui::ButtonRect popup_anchor;
  TimePoint popup_opened_at{};
  bool popup_blank = true;
  float popup_size[2] = {400, 300};
  std::optional<ImTextureID> popup_texture;
  bool popup_focused = false;
  std::optional<std::string> popup_shown;
  std::map<std::string, ImTextureID> icons;
};

}  // namespace kelvarin::app
