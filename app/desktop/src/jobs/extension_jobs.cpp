// The extension manager's worker jobs and the frame step that takes their
// results (see extension_jobs.h).
#include "jobs/extension_jobs.h"

#include <algorithm>
#include <set>

#include "kelvarin/extensions/add_unpacked.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "common/ui_names.h"
#include "common/fill_in.h"
#include "common/overload.h"

namespace kelvarin::app {
namespace {

namespace ea = extension_action;
namespace er = extension_result;

// Runs the extension manager's actions one after another on workers and applies what they bring
// back. start_extension_job queues an action and calls extension_jobs_step, which takes finished
// results, applies them to the store and the page's message, and then launches at most one waiting
// action. job_body builds the worker's function from copies of the store's root, ids and count, so
// records are changed only on the thread that runs the step. The busy flag keeps jobs apart, which
// matters because each job relies on the ids it copied at launch. After results arrive, the found
// list's installed flags are worked out again.
std::set<std::string> record_ids(const extensions::ExtensionStore& store) {
  std::set<std::string> ids;
  for (const extensions::Stored& r : store.records) ids.insert(r.id);
  return ids;
}

// The body of one job; everything it needs is copied in, so it never
// touches the store.
std::function<ExtensionJobResult()> job_body(const ExtensionsState& ext, const ExtensionAction& action) {
  // The store must exist here; start_extension_job and extension_jobs_step both check it before an
  // action gets this far.
  const extensions::ExtensionStore& store = *ext.store;
  return std::visit(
      Overload{
          [&](const ea::ScanOtherBrowsers&) -> std::function<ExtensionJobResult()> {
            return [ids = record_ids(store)] {
              return ExtensionJobResult{
                  er::Scanned{extensions::scan_other_browsers(ids, extensions::default_browser_rows())}};
            };
          },
          [&](const ea::LoadUnpackedExtension& a) -> std::function<ExtensionJobResult()> {
            // Count and ids are a snapshot from launch time. They stay true while the folder is
            // copied because no other job runs and adds records in between.
            return [root = store.root, count = store.records.size(), ids = record_ids(store),
                    folder = std::filesystem::path(a.folder)] {
              return ExtensionJobResult{er::Loaded{extensions::prepare_unpacked_extension(root, count, ids, folder)}};
            };
          },
          [&](const ea::ImportExtension& a) -> std::function<ExtensionJobResult()> {
            // The action carries only an id, and it may have waited in the queue while a scan
            // replaced ext.found, so the entry is looked up at launch.
            auto found =
                std::ranges::find_if(ext.found, [&](const extensions::FoundExtension& f) { return f.id == a.id; });
            // An entry no longer in the list gives an empty function, which launch takes as
            // nothing to do.
            if (found == ext.found.end()) return {};
            // The entry itself is copied, not the iterator, because the list can be replaced while
            // the worker runs.
            return [root = store.root, ids = record_ids(store), found = *found] {
              return ExtensionJobResult{er::Imported{found.name, extensions::prepare_import(root, ids, found)}};
            };
          },
          [&](const ea::ImportAllExtensions&) -> std::function<ExtensionJobResult()> {
            // The choice is made at launch, from flags that mark_installed refreshed after the
            // previous job. Of five found, with one not manifest_v3 and two installed, two are
            // wanted.
            std::vector<extensions::FoundExtension> wanted;
            for (const extensions::FoundExtension& f : ext.found)
              if (f.manifest_v3 && !f.installed) wanted.push_back(f);
            // Mutable because the captured id set grows with each copy made.
            return [root = store.root, ids = record_ids(store), wanted = std::move(wanted)]() mutable {
              er::ImportedAll all;
              // Each copy is checked against the ones made before it too.
              for (const extensions::FoundExtension& f : wanted) {
                auto id = extensions::prepare_import(root, ids, f);
                // One refusal does not end the batch: its reason is kept for the message and the
                // next extension is tried.
                if (!id) {
                  all.refused.push_back(id.error());
                  continue;
                }
                ids.insert(*id);
                all.ids.push_back(*id);
              }
              return ExtensionJobResult{std::move(all)};
            };
          },
          [&](const auto&) -> std::function<ExtensionJobResult()> { return {}; },
      },
      action);
}

void launch(ExtensionsState& ext, const WorkerShared& workers, ui::PagesState& pages, const ExtensionAction& action) {
  auto body = job_body(ext, action);
  if (!body) return;
  ExtensionJobs& jobs = ext.jobs;
  // Raised before the worker starts, so a step that runs right after this one already sees the job
  // as busy and launches nothing beside it.
  jobs.busy->store(true);
  auto started = launch_reporting_job<ExtensionJobResult>(
      workers, "", jobs.busy, jobs.results, std::move(body),
      [](std::string message) { return ExtensionJobResult{er::Failed{std::move(message)}}; });
  if (!started) pages.extension_message = started.error();
}

// A copy the job made becomes a switched-on record, saved at once.
bool adopt(ExtensionsState& ext, ui::PagesState& pages, const std::string& id) {
  // The worker has only prepared the folder; the record is written here, on the thread that owns
  // the store. The return value lets callers announce success only when the record was adopted.
  auto saved = extensions::adopt_extension(*ext.store, id);
  if (!saved) pages.extension_message = saved.error();
  return saved.has_value();
}

// Needs a store, which extension_jobs_step checks before calling. A scan replaces the whole found
// list; the other results change records or the page's message.
void apply(ExtensionsState& ext, ui::PagesState& pages, ExtensionJobResult result) {
  std::visit(Overload{
                 [&](er::Scanned& r) { ext.found = std::move(r.found); },
                 [&](er::Loaded& r) {
                   if (!r.id) {
                     pages.extension_message = r.id.error();
                   } else if (adopt(ext, pages, *r.id)) {
                     pages.extension_message = "Extension loaded.";
                   }
                 },
                 [&](er::Imported& r) {
                   if (!r.id) {
                     pages.extension_message = r.id.error();
                   } else if (adopt(ext, pages, *r.id)) {
                     pages.extension_message = fill_in("Imported {}.", r.name);
                   }
                 },
                 [&](er::ImportedAll& r) {
                   std::size_t imported = 0;
                   // Only adopted copies are counted: three ids of which one cannot be adopted
                   // give "Imported 2 extensions."
                   for (const std::string& id : r.ids)
                     if (adopt(ext, pages, id)) ++imported;
                   pages.extension_message = fill_in("Imported {} extensions.", std::to_string(imported));
                   // A refusal is said, not only counted.
                   for (const std::string& why : r.refused) pages.extension_message += " " + why;
                 },
                 [&](er::Failed& r) { pages.extension_message = "The extension task failed: " + r.message; },
             },
             result);
}

}  // namespace

void mark_installed(ExtensionsState& ext) {
  if (!ext.store) return;
  const std::set<std::string> ids = record_ids(*ext.store);
  // Set in both directions, so an extension whose record is gone becomes importable again.
  for (extensions::FoundExtension& found : ext.found) found.installed = ids.contains(found.id);
}

void start_extension_job(ExtensionsState& ext, const WorkerShared& workers, ui::PagesState& pages,
                         ExtensionAction action) {
  if (!ext.store) return;
  // Queued even when nothing runs: the step below launches it at once if it is first in line, and
  // otherwise the order of the actions is kept.
  ext.jobs.waiting.push_back(std::move(action));
  extension_jobs_step(ext, workers, pages);
}

void extension_jobs_step(ExtensionsState& ext, const WorkerShared& workers, ui::PagesState& pages) {
  ExtensionJobs& jobs = ext.jobs;
  // A job sends its result before it lowers the flag: idle here means its
  // result is taken below, before the next job copies the records.
  const bool idle = !jobs.busy->load();
  bool changed = false;
  while (auto result = jobs.results->try_receive()) {
    // Without a store the result is still taken out of the channel, but dropped.
    if (ext.store) apply(ext, pages, std::move(*result));
    changed = true;
  }
  // `idle` was read before the results were taken. If a job ends in between, its result is applied
  // now but the next action waits for a later frame, which the repaint requested below brings.
  if (idle && !jobs.waiting.empty() && ext.store) {
    ExtensionAction next = std::move(jobs.waiting.front());
    jobs.waiting.pop_front();
    launch(ext, workers, pages, next);
  }
  if (changed) {
    // Done once, after all results are applied, so the flags reflect both a fresh scan and newly
    // adopted records.
    mark_installed(ext);
    ext.changed = true;
    ui::request_repaint();
  }
}

}  // namespace kelvarin::app
