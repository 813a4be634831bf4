// The extension manager's slow work as worker jobs: the scan of other
// browsers, loading an unpacked folder and importing found extensions each
// read and copy folders on a thread of their own; the UI thread only writes
// the store's records from their results. One job runs at a time (the next
// id an unpacked folder gets depends on the records before it); actions
// that come meanwhile wait in order.
#pragma once

#include "state/extension_state.h"

#include <atomic>
#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kelvarin/extensions/browser_import.h"
#include "kelvarin/ui/foundation/ui_command.h"
#include "kelvarin/ui/pages/pages_state.h"
#include "common/ui_names.h"
#include "common/worker_jobs.h"

namespace kelvarin::app {

// Scan, LoadUnpacked, ImportExtension and ImportAllExtensions: starts the
// job, or queues the action behind the running one.
void start_extension_job(ExtensionsState& extensions, const WorkerShared& workers, ui::PagesState& pages,
                         ExtensionAction action);
// Each frame: applies finished jobs to the store and the page's message,
// then starts the next waiting action.
void extension_jobs_step(ExtensionsState& extensions, const WorkerShared& workers, ui::PagesState& pages);

// Every found extension's installed flag from the store's records.
void mark_installed(ExtensionsState& extensions);

}  // namespace kelvarin::app
