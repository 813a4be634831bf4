/*
 * Carries out the user's actions on downloads and reports their progress. The job list, folder and
 * next id are guarded by the manager's mutex, the state of a job by its own. When a thread is
 * running a job, the actions only leave a request in its control field and the thread acts on it;
 * otherwise they change the state here. Saving and starting jobs happen after these locks are
 * released, because save_downloads takes them itself.
 */
#include "kelvarin/downloads/manager.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "kelvarin/base/url.h"
#include "kelvarin/downloads/naming.h"

namespace kelvarin::downloads {

namespace fs = std::filesystem;

namespace {

// The returned pointer keeps the job alive after the lock is gone, even if another thread removes
// it from the list meanwhile. An unknown id gives null.
std::shared_ptr<DownloadJob> find_job(const DownloadManager& manager, std::uint64_t id) {
  std::lock_guard lock(manager.mutex);
  for (const auto& job : manager.jobs)
    if (job->id == id) return job;
  return nullptr;
}

// Only plain files are ever deleted: never a folder or what a link points to.
void delete_regular_file(const fs::path& path) {
  // symlink_status describes a link itself, not its target, so links are left alone. Errors are
  // dropped: a file that is already missing is simply nothing to delete.
  std::error_code ec;
  if (!path.empty() && fs::symlink_status(path, ec).type() == fs::file_type::regular) fs::remove(path, ec);
}

}  // namespace

// Returns the new id, or a message for the user. The address is checked before anything is
// changed, so a refused one uses up no id and leaves no file behind.
std::expected<std::uint64_t, std::string> add_download(const std::shared_ptr<DownloadManager>& manager,
                                                       DownloadRequest request) {
  auto url = base::parse_url(request.url);
  if (!url) return std::unexpected(std::string("The download address is invalid."));
  if ((url->scheme() != "http" && url->scheme() != "https") || !url->has_host())
    return std::unexpected(std::string("Only http and https downloads are supported."));
  // A name and password in the address would be sent in clear and kept in
  // the saved list.
  if (url->has_credentials())
    return std::unexpected(std::string("Addresses with a user name or password are not downloaded."));

  std::uint64_t id;
  {
    // Held until the job is in the list, so the folder cannot change halfway and jobs are appended
    // in the order of their ids.
    std::lock_guard lock(manager->mutex);
    id = manager->next_id++;
    std::string name;
    if (request.suggested_name) name = safe_file_name(*request.suggested_name);
    // Also reached when a suggested name, such as "...", is cleaned away to nothing. The last part
    // of the path is then used: "/files/a%20b.zip" gives "a b.zip", while "/files/" gives
    // "download". Decoding must come before cleaning, so that an encoded slash is seen: "a%2Fb"
    // becomes "a/b" and then "b".
    if (name.empty()) {
      std::string_view path = url->pathname();
      auto slash = path.rfind('/');
      std::string_view last = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
      name = last.empty() ? std::string("download") : safe_file_name(percent_decode_name(last));
      if (name.empty()) name = "download";
    }
    // Normally creates the empty partial file at once, which reserves the name before the transfer
    // starts.
    TargetPaths paths = claim_target_name(manager->folder, name);

    auto job = std::make_shared<DownloadJob>(id);
    job->connections = request.connections;
    job->url = request.url;
    job->suggested_name = std::move(request.suggested_name);
    job->referer = std::move(request.referer);
    job->cookie = std::move(request.cookie);
    job->user_agent = std::move(request.user_agent);
    job->final_url = job->url;
    job->file_name = name;
    job->path = paths.path;
    job->part_path = paths.part_path;
    manager->jobs.push_back(std::move(job));
  }
  start_queued_jobs(manager);
  return id;
}

// True means that the pause was accepted, not that the transfer has stopped. A download that can
// neither continue later nor is still probing is refused, and so is a job in any other state.
bool pause_download(const std::shared_ptr<DownloadManager>& manager, std::uint64_t id) {
  auto job = find_job(*manager, id);
  if (!job) return false;
  bool save = false, acted = false;
  {
    std::lock_guard lock(job->mutex);
    if (job->state == JobState::Queued && !job->running) {
      job->state = JobState::Paused;
      save = acted = true;
    } else if ((job->state == JobState::Downloading && (job->resumable || job->probing)) ||
               (job->state == JobState::Queued && job->running)) {
      // A queued job whose thread is starting is stopped by its transfer,
      // and so is one still asking the server about the file: nothing
      // has been fetched yet, so resuming simply asks again.
      job->control.store(JobControl::Pause);
      acted = true;
    }
  }
  // Only a job paused right here has a new state to store. With a running thread the state has not
  // changed yet.
  if (save) save_downloads(*manager);
  return acted;
}

// Refuses a job whose thread has not ended yet, even if its state already says Paused; otherwise
// two threads could work on the same partial file.
bool resume_download(const std::shared_ptr<DownloadManager>& manager, std::uint64_t id) {
  auto job = find_job(*manager, id);
  if (!job) return false;
  {
    std::lock_guard lock(job->mutex);
    if ((job->state != JobState::Paused && job->state != JobState::Failed) || job->running) return false;
    job->state = JobState::Queued;
    job->error.reset();
    // Clears the earlier Pause request, which would otherwise still be standing when the job
    // starts again.
    job->control.store(JobControl::Run);
  }
  start_queued_jobs(manager);
  return true;
}

void cancel_download(const std::shared_ptr<DownloadManager>& manager, std::uint64_t id) {
  auto job = find_job(*manager, id);
  if (!job) return;
  {
    std::lock_guard lock(job->mutex);
    // Set in every case, but it is the running thread that needs it: that thread then ends the job
    // and deletes the partial file itself. Without a thread both are done below.
    job->control.store(JobControl::Cancel);
    if (!job->running && job->state != JobState::Completed && job->state != JobState::Cancelled) {
      job->state = JobState::Cancelled;
      delete_regular_file(job->part_path);
    }
  }
  save_downloads(*manager);
}

void remove_download(const std::shared_ptr<DownloadManager>& manager, std::uint64_t id, bool delete_file) {
  // Comes first so that a running thread learns it must stop before the job leaves the list. A
  // completed job keeps its state, which the check on delete_file below relies on.
  cancel_download(manager, id);
  std::shared_ptr<DownloadJob> job;
  {
    std::lock_guard lock(manager->mutex);
    auto it = std::find_if(manager->jobs.begin(), manager->jobs.end(), [&](auto& j) { return j->id == id; });
    if (it != manager->jobs.end()) {
      job = *it;
      manager->jobs.erase(it);
    }
  }
  // Null if the id is unknown or another thread removed the job first.
  if (job) {
    std::lock_guard lock(job->mutex);
    // A running job's thread still has its partial file open and deletes
    // it when it sees the cancel; deleting it here would free the name for
    // a new download that the old thread would then write over and delete.
    if (!job->running) delete_regular_file(job->part_path);
    if (delete_file && job->state == JobState::Completed) delete_regular_file(job->path);
  }
  save_downloads(*manager);
}

// Walks a copy, because remove_download erases from the manager's list. Passing false keeps the
// downloaded files, but the partial file of a failed job is deleted.
void clear_finished_downloads(const std::shared_ptr<DownloadManager>& manager) {
  for (const auto& snapshot : download_snapshots(manager)) {
    if (snapshot.state == JobState::Completed || snapshot.state == JobState::Failed ||
        snapshot.state == JobState::Cancelled)
      remove_download(manager, snapshot.id, false);
  }
}

// Jobs are locked one after another, so each entry is consistent in itself while the list as a
// whole is not from a single moment.
std::vector<JobSnapshot> download_snapshots(const std::shared_ptr<DownloadManager>& manager) {
  std::vector<std::shared_ptr<DownloadJob>> jobs;
  {
    std::lock_guard lock(manager->mutex);
    jobs = manager->jobs;
  }
  std::vector<JobSnapshot> out;
  out.reserve(jobs.size());
  for (const auto& job : jobs) {
    JobSnapshot s;
    std::lock_guard lock(job->mutex);
    s.id = job->id;
    s.url = job->url;
    s.file_name = job->file_name;
    s.state = job->state;
    s.path = job->state == JobState::Completed ? job->path : job->part_path;
    s.total = job->total;
    // A completed job reports its full size, so it shows as 100 percent whatever the counter says.
    // The counter is used when the size was never known.
    s.received = (job->state == JobState::Completed && job->total) ? *job->total : job->received.load();
    s.speed = job->state == JobState::Downloading ? job->speed : 0;
    s.eta_seconds = job->eta_seconds;
    s.error = job->error;
    s.resumable = job->resumable;
    if (job->state == JobState::Completed) {
      // Looked at once: a program stays one, and frames read no file.
      if (!job->risky_content) job->risky_content = is_risky_file(job->path, job->file_name);
      s.risky = *job->risky_content;
    } else {
      // Before completion only the name is judged, as the content is not all there.
      s.risky = is_risky_file_type(job->file_name);
    }
    s.segment_count = job->segments.size();
    s.busy_segments = static_cast<std::uint64_t>(
        std::count_if(job->segments.begin(), job->segments.end(), [](auto& seg) { return seg->taken.load(); }));
    out.push_back(std::move(s));
  }
  return out;
}

fs::path download_folder(const std::shared_ptr<DownloadManager>& manager) {
  std::lock_guard lock(manager->mutex);
  return manager->folder;
}

// Affects later downloads only; existing jobs keep the paths they were given when added.
void set_download_folder(const std::shared_ptr<DownloadManager>& manager, const fs::path& folder) {
  std::lock_guard lock(manager->mutex);
  manager->folder = folder;
}

// Uses the Windows variable first, then the Unix one. With neither set, the current folder itself
// is returned, without "Downloads".
fs::path default_download_folder() {
  const char* home = std::getenv("USERPROFILE");
  if (!home) home = std::getenv("HOME");
  if (!home) return fs::path(".");
  return fs::path(home) / "Downloads";
}

}  // namespace kelvarin::downloads
