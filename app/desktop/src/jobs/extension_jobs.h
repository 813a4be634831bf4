// The extension manager's slow work as worker jobs: the scan of other
// browsers, loading an unpacked folder and importing found extensions each
// read and copy folders on a thread of their own; the UI thread only writes
// the store's records from their results. One job runs at a time (the next
// id an unpacked folder gets depends on the records before it); actions
// that come meanwhile wait in order.
#pragma once

#include <atomic>
#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kelvarin/extensions/browser_import.h"
#include "kelvarin/ui/foundation/ui_command.h"
#include "frame/ui_names.h"
#include "jobs/worker_jobs.h"

namespace kelvarin::app {

struct BrowserApp;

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
using ExtensionJobResult = std::variant<extension_result::Scanned, extension_result::Loaded,
                                        extension_result::Imported, extension_result::ImportedAll,
                                        extension_result::Failed>;

struct ExtensionJobs {
  // Sent by the job thread, received by the UI thread.
  std::shared_ptr<Channel<ExtensionJobResult>> results = std::make_shared<Channel<ExtensionJobResult>>();
  // Raised by the UI thread at launch, lowered by the job as it leaves.
  std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
  // Actions that came while a job ran (UI thread only).
  std::deque<ExtensionAction> waiting;
};

// Scan, LoadUnpacked, ImportExtension and ImportAllExtensions: starts the
// job, or queues the action behind the running one.
void start_extension_job(BrowserApp& app, ExtensionAction action);
// Each frame: applies finished jobs to the store and the page's message,
// then starts the next waiting action.
void extension_jobs_step(BrowserApp& app);

// Every found extension's installed flag from the store's records.
void mark_installed(BrowserApp& app);

}  // namespace kelvarin::app
