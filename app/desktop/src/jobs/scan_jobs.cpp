// The scan jobs: the file scan with its quarantine, the folder scan that
// paces itself by the running-scan count, and the picker.
#include "jobs/scan_jobs.h"

#include <algorithm>
#include <span>
#include <thread>

#include "kelvarin/shield/quarantine.h"

namespace kelvarin::app {
namespace {

// A byte sequence is copied whole once its lead byte and continuation bytes fit together.
// Otherwise a single byte is replaced and the search resumes at the next one.
std::string file_name_of(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  // Not representable as UTF-8: the bytes that cannot be shown become "?".
  std::string shown;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 14,
    // so 3. A stray continuation byte such as 0x82 matches nothing and gets 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length is checked against the end first, so the loop below cannot read past a name that
    // was cut mid-character.
    bool ok = len != 0 && i + len <= name.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(name[i + k]) >> 6) == 2;
    if (ok) {
      shown.append(name, i, len);
      i += len;
    } else {
      shown += '?';
      // Only one byte is skipped, so a good character right after a bad byte survives: 0xC3
      // followed by "a" becomes "?a".
      ++i;
    }
  }
  return shown;
}

}  // namespace

// When `answer` is set it replaces the scanner run, and `use_defender` has no effect.
// QuarantineNotAttempted remains in the result when the scan failed, the level is below Danger or
// `auto_quarantine` is off.
FileScanResult scan_file_job(const std::filesystem::path& file, std::optional<std::uint64_t> download_id,
                             std::string_view source, bool use_defender, bool auto_quarantine,
                             const std::filesystem::path& quarantine_folder, const shield::ScanServices& services,
                             const std::optional<shield::DefenderResult>& answer) {
  FileScanResult result{
      download_id, file_name_of(file),
      answer ? shield::scan_file(file, *answer, services) : shield::scan_file(file, use_defender, services),
      QuarantineNotAttempted{}};
  if (result.outcome && result.outcome->level >= shield::WarningLevel::Danger && auto_quarantine) {
    auto moved = shield::quarantine_file(quarantine_folder, file, *result.outcome, source);
    if (moved) {
      result.quarantine = Quarantined{};
    } else {
      // A failed move does not discard the verdict; the error travels beside it.
      result.quarantine = QuarantineFailed{moved.error()};
    }
  }
  return result;
}

void start_file_scan(const ScanShared& shared, std::filesystem::path file, std::optional<std::uint64_t> download_id,
                     std::string source, bool use_defender, bool auto_quarantine,
                     std::optional<shield::DefenderResult> answer) {
  // Raised before the thread exists, so the folder scan's pacing loop already counts this file
  // when this function returns.
  shared.running->fetch_add(1);
  auto body = [shared, file = std::move(file), download_id, source = std::move(source), use_defender, auto_quarantine,
               answer = std::move(answer)] {
    // Declared first, so destroyed last: the result is in the list and the lock is released before
    // the count drops and the repaint is asked for.
    struct Lower {
      const ScanShared& s;
      ~Lower() {
        s.running->fetch_sub(1);
        if (s.workers.repaint) s.workers.repaint();
      }
    } lower{shared};
    FileScanResult result = scan_file_job(file, download_id, source, use_defender, auto_quarantine,
                                          shared.quarantine_folder, shared.services, answer);
    // Locked only after the scan, so a slow scan never keeps others from the list.
    std::lock_guard lock(shared.results->mutex);
    shared.results->items.push_back(std::move(result));
  };
  // The body never ran, so no Lower existed to undo the increment.
  if (!launch_job(shared.workers, "shield-scan", std::move(body))) shared.running->fetch_sub(1);
}

// A folder that cannot be opened gives an empty list, and an error part-way keeps the files found
// so far. `limit` counts listed files, not entries looked at.
std::vector<std::filesystem::path> list_regular_files(const std::filesystem::path& folder, std::size_t limit) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end && files.size() < limit; it.increment(ec)) {
    // Kept apart from `ec`, so an entry whose type cannot be read is skipped without ending the
    // listing.
    std::error_code entry_ec;
    // The entry's own type: a link is a link, never what it points at.
    if (it->symlink_status(entry_ec).type() == std::filesystem::file_type::regular && !entry_ec)
      files.push_back(it->path());
  }
  return files;
}

// The returned error concerns only the folder's own thread.
std::expected<void, std::string> start_folder_scan(const ScanShared& shared, std::filesystem::path folder,
                                                   bool use_defender, bool auto_quarantine) {
  return launch_job(shared.workers, "", [shared, folder = std::move(folder), use_defender, auto_quarantine] {
    std::vector<std::filesystem::path> files = list_regular_files(folder);
    for (std::size_t first = 0; first < files.size(); first += shield::kDefenderBatchFiles) {
      const std::span batch(files.data() + first, std::min(shield::kDefenderBatchFiles, files.size() - first));
      // One scanner run for the whole batch; a file its content makes not
      // worth a second opinion simply ignores its answer.
      std::vector<shield::DefenderResult> answers;
      // Read again for each batch, so a change of the flag takes effect from the next batch on.
      if (use_defender && !shield::defender_disabled().load())
        answers = shield::defender_scan_batch(batch, shared.services.scanner);
      // After each start the loop waits until the count is at most 1, so one earlier scan may
      // still be running when the next begins.
      for (std::size_t i = 0; i < batch.size(); ++i) {
        std::optional<shield::DefenderResult> answer;
        // Paired by index: the batch run has to return its answers in the order of the paths.
        if (!answers.empty()) answer = std::move(answers[i]);
        // With no answers the second opinion is switched off for the file too, so it does not
        // start a run of its own.
        start_file_scan(shared, std::move(batch[i]), std::nullopt, "", use_defender && !answers.empty(),
                        auto_quarantine, std::move(answer));
        while (shared.running->load() > 1) std::this_thread::sleep_for(shared.pace);
      }
    }
  });
}

std::expected<void, std::string> start_picker_scan(std::shared_ptr<PickedPaths> picked, const WorkerShared& workers,
                                                   FilePicker picker) {
  auto repaint = workers.repaint;
  return launch_job(workers, "", [picked = std::move(picked), repaint, picker = std::move(picker)] {
    // An unset picker counts as a cancelled dialog: nothing is added.
    if (std::optional<std::filesystem::path> chosen = picker ? picker(kPickerTitle) : std::nullopt) {
      std::lock_guard lock(picked->mutex);
      picked->items.push_back(std::move(*chosen));
    }
    if (repaint) repaint();
  });
}

}  // namespace kelvarin::app
