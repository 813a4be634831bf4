/*
 * Stores the manager's jobs as a JSON list on disk and rebuilds them at start. Saving copies the
 * job pointers under the manager's mutex, snapshots one job at a time under its own mutex, then
 * writes a temporary file and renames it over the list. Loading checks the complete file before it
 * builds a job, so a single unreadable record gives an empty manager. Nothing is started by
 * loading: jobs that were waiting or running come back paused.
 */
#include "kelvarin/downloads/list_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "kelvarin/base/files.h"
#include "kelvarin/base/json.h"
#include "kelvarin/base/text.h"

namespace kelvarin::downloads {

namespace fs = std::filesystem;
using base::Json;

namespace {

// The index is the numeric value of JobState, so the order here must follow the enum. The names
// are also what the file stores: renaming one makes read_record reject lists written before.
constexpr std::array<const char*, 6> kStateNames = {"Queued",    "Downloading", "Paused",
                                                    "Completed", "Failed",      "Cancelled"};
// The position matters: read_record addresses fields by index (values[9] is "total") and accepts
// records written as plain arrays in this order. to_json spells the same keys out by hand, so a
// change is needed in both places.
constexpr std::array<const char*, 14> kKeys = {"id",        "url",       "final_url", "referer", "user_agent",
                                               "file_name", "path",      "part_path", "state",   "total",
                                               "received",  "resumable", "etag",      "segments"};

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Segments become triples of start, position and end, for example [0, 500, 1000]. A missing
// optional is written as null, which read_record takes back as empty.
Json to_json(const SavedJob& job) {
  Json segments = Json::array();
  for (const auto& s : job.segments) segments.push_back(Json::array({s[0], s[1], s[2]}));
  Json out = Json::object();
  out["id"] = job.id;
  out["url"] = job.url;
  out["final_url"] = job.final_url;
  out["referer"] = optional_text(job.referer);
  out["user_agent"] = optional_text(job.user_agent);
  out["file_name"] = job.file_name;
  out["path"] = job.path.string();
  out["part_path"] = job.part_path.string();
  out["state"] = kStateNames[static_cast<std::size_t>(job.state)];
  out["total"] = job.total ? Json(*job.total) : Json(nullptr);
  out["received"] = job.received;
  out["resumable"] = job.resumable;
  out["etag"] = optional_text(job.etag);
  out["segments"] = std::move(segments);
  return out;
}

// The job's mutex keeps the copied fields consistent with each other. It is released on return, so
// the slow work on the file is done without holding up the transfer.
SavedJob saved_from(const DownloadJob& job) {
  SavedJob out;
  std::lock_guard lock(job.mutex);
  out.id = job.id;
  out.url = job.url;
  out.final_url = job.final_url;
  out.referer = job.referer;
  out.user_agent = job.user_agent;
  out.file_name = job.file_name;
  out.path = job.path;
  out.part_path = job.part_path;
  out.state = job.state;
  out.total = job.total;
  out.received = job.received.load();
  out.resumable = job.resumable;
  out.etag = job.etag;
  // Only bytes already on the disk are claimed: after a power loss the
  // file must not hold zeros where the list says data is.
  std::uint64_t stored = 0;
  for (const auto& s : job.segments) {
    // With start 1000, stored 1400 and position 1600, the list claims 1400 and adds 400 to the
    // sum. The 200 bytes in between are fetched again after a restart.
    const std::uint64_t position = std::min(s->stored.load(), s->position.load());
    out.segments.push_back({s->start, position, s->end.load()});
    stored += position - s->start;
  }
  // Keeps the total count from exceeding what the ranges can prove. A job without ranges has no
  // such sum, and capping it would always give 0, so its counter is kept.
  if (!job.segments.empty()) out.received = std::min(out.received, stored);
  return out;
}

// write may accept only part of the text, so the loop goes on from the bytes already done. An
// interrupted call is repeated; a result of 0 counts as failure, since otherwise the loop might
// never end.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Readers of the stored values; nullopt means the record (and so the file)
// cannot be read.
std::optional<std::uint64_t> read_u64(const Json& v) {
  // Negative numbers and fractions are refused rather than converted, so -1 cannot turn into a
  // huge size.
  if (!v.is_number_unsigned()) return std::nullopt;
  return v.get<std::uint64_t>();
}
std::optional<std::string> read_text(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}
// A value that may be null: outer nullopt is an error.
std::optional<std::optional<std::string>> read_nullable_text(const Json* v) {
  // A missing key and a null both mean "no value" and are not errors; a value of another type,
  // such as a number, is.
  if (!v || v->is_null()) return std::optional<std::string>{};
  auto text = read_text(*v);
  if (!text) return std::nullopt;
  return std::optional<std::string>(*text);
}

// Accepts an object, looked up by key with unknown keys ignored, or an array of exactly 14 values
// in kKeys order. A null pointer in values marks an absent key.
std::optional<SavedJob> read_record(const Json& record) {
  std::array<const Json*, 14> values{};
  if (record.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = record.find(kKeys[i]);
      if (it != record.end()) values[i] = &*it;
    }
  } else if (record.is_array() && record.size() == kKeys.size()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) values[i] = &record[i];
  } else {
    return std::nullopt;
  }
  // Must run before the values are dereferenced below. Only referer, user_agent, total and etag
  // (3, 4, 9 and 12) may be absent.
  for (std::size_t i : {0, 1, 2, 5, 6, 7, 8, 10, 11, 13})
    if (!values[i]) return std::nullopt;

  SavedJob job;
  auto id = read_u64(*values[0]);
  auto url = read_text(*values[1]);
  auto final_url = read_text(*values[2]);
  auto referer = read_nullable_text(values[3]);
  auto user_agent = read_nullable_text(values[4]);
  auto file_name = read_text(*values[5]);
  auto path = read_text(*values[6]);
  auto part_path = read_text(*values[7]);
  auto state = read_text(*values[8]);
  auto received = read_u64(*values[10]);
  auto etag = read_nullable_text(values[12]);
  if (!id || !url || !final_url || !referer || !user_agent || !file_name || !path || !part_path || !state ||
      !received || !etag || !values[11]->is_boolean() || !values[13]->is_array())
    return std::nullopt;
  job.id = *id;
  job.url = *url;
  job.final_url = *final_url;
  job.referer = *referer;
  job.user_agent = *user_agent;
  job.file_name = *file_name;
  job.path = *path;
  job.part_path = *part_path;
  job.received = *received;
  job.resumable = values[11]->get<bool>();
  job.etag = *etag;
  // The match is exact, including case: "Paused" is found at index 2 and becomes the state with
  // value 2. An unknown name rejects the record instead of falling back to a default.
  bool known_state = false;
  for (std::size_t i = 0; i < kStateNames.size(); ++i) {
    if (*state == kStateNames[i]) {
      job.state = static_cast<JobState>(i);
      known_state = true;
    }
  }
  if (!known_state) return std::nullopt;
  // Null or absent leaves total empty, meaning the size is not known; that differs from a stored
  // 0, which is an empty file.
  if (values[9] && !values[9]->is_null()) {
    auto total = read_u64(*values[9]);
    if (!total) return std::nullopt;
    job.total = total;
  }
  for (const auto& s : *values[13]) {
    if (!s.is_array() || s.size() != 3) return std::nullopt;
    std::array<std::uint64_t, 3> numbers{};
    for (std::size_t i = 0; i < 3; ++i) {
      auto n = read_u64(s[i]);
      if (!n) return std::nullopt;
      numbers[i] = *n;
    }
    // The bytes held are counted as position minus start, so [100, 50, 200] would wrap around to a
    // huge unsigned number.
    if (numbers[1] < numbers[0]) return std::nullopt;
    job.segments.push_back(numbers);
  }
  return job;
}

// A job whose finished file was moved into place just before the browser
// stopped, so its Completed state was never written: every range is done,
// the partial file is gone and the target holds the whole file.
bool finished_before_the_stop(const SavedJob& job) {
  if (job.state == JobState::Completed || job.state == JobState::Cancelled || !job.total) return false;
  // Without ranges nothing shows that the data arrived, except for a file of 0 bytes, which needs
  // none.
  if (job.segments.empty() && *job.total != 0) return false;
  for (const auto& s : job.segments)
    if (s[1] < s[2]) return false;
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link at the target is not taken for the
  // finished file. If the status cannot be read, the type is neither not_found nor regular and the
  // answer is no.
  if (fs::symlink_status(job.part_path, ec).type() != fs::file_type::not_found) return false;
  if (fs::symlink_status(job.path, ec).type() != fs::file_type::regular) return false;
  auto size = fs::file_size(job.path, ec);
  return !ec && size == *job.total;
}

// The list may have been edited by hand: a job whose partial file is not
// its own target's would make cancel and remove delete a stranger's file.
bool paths_belong_together(const SavedJob& job) {
  // Compares the raw text without normalizing: "/d/a.zip" needs exactly "/d/a.zip.part", the form
  // that part_of in naming.cpp produces.
  return !job.path.empty() && job.part_path.native() == job.path.native() + ".part";
}

}  // namespace

const char* job_state_name(JobState state) { return kStateNames[static_cast<std::size_t>(state)]; }

// Takes save_mutex, then the manager's mutex, then the jobs' mutexes one at a time, so callers
// must hold none of them. save_mutex stays locked to the end: two saves would otherwise share the
// temporary file, and an older snapshot could replace a newer one.
void save_downloads(DownloadManager& manager) {
  std::lock_guard writer(manager.save_mutex);
  std::vector<std::shared_ptr<DownloadJob>> jobs;
  std::optional<fs::path> list_path;
  {
    std::lock_guard lock(manager.mutex);
    jobs = manager.jobs;
    list_path = manager.list_path;
  }
  if (!list_path) return;

  Json list = Json::array();
  for (const auto& job : jobs) {
    SavedJob saved = saved_from(*job);
    // JSON text has to be UTF-8, so such a path cannot be stored unchanged. The save is given up
    // and the previous list stays as it was.
    if (!base::is_valid_utf8(saved.path.native()) || !base::is_valid_utf8(saved.part_path.native())) return;
    list.push_back(to_json(saved));
  }
  std::string text;
  try {
    // The strict handler throws on invalid UTF-8 in the other strings too; the catch then also
    // leaves the previous list in place.
    text = list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const std::exception&) { return; }

  // "downloads.json" gives "downloads.tmp" in the same folder. Being on the same file system is
  // what lets rename replace the list in one step.
  fs::path temporary = *list_path;
  temporary.replace_extension(".tmp");
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // On the disk before the rename, so a crash never leaves a torn list.
  bool ok = write_all(fd, text) && ::fsync(fd) == 0;
  // close comes first in the expression so that the descriptor is released even when writing
  // failed. An error reported by close also stops the rename.
  ok = (::close(fd) == 0) && ok;
  if (!ok) return;
  ::rename(temporary.c_str(), list_path->c_str());
}

// Returns a usable manager in every case: a missing, unreadable or malformed list only means that
// it starts without jobs.
std::shared_ptr<DownloadManager> load_downloads(const fs::path& folder, const std::optional<fs::path>& list_path) {
  auto manager = std::make_shared<DownloadManager>();
  manager->folder = folder;
  manager->list_path = list_path;
  if (!list_path) return manager;
  auto text = base::read_file(*list_path);
  if (!text) return manager;
  auto parsed = base::parse_json_strict(*text);
  if (!parsed || !parsed->is_array()) return manager;

  std::vector<SavedJob> records;
  for (const auto& record : *parsed) {
    auto job = read_record(record);
    if (!job) return manager;
    records.push_back(std::move(*job));
  }

  std::uint64_t next_id = 1;
  std::vector<std::shared_ptr<DownloadJob>> jobs;
  for (auto& saved : records) {
    // Counts records that are skipped below as well, so their ids are not handed out again. Ids 3
    // and 7 give 8 as the next one.
    next_id = std::max(next_id, saved.id + 1);
    if (!paths_belong_together(saved)) continue;
    std::error_code ec;
    // Has to come before the change to Paused: a job saved as Downloading whose file was already
    // moved would otherwise wait for a partial file that no longer exists.
    if (finished_before_the_stop(saved)) {
      saved.state = JobState::Completed;
      saved.received = *saved.total;
    }
    // A completed download whose file has since been deleted or moved away is dropped from the
    // list.
    if (saved.state == JobState::Completed && !fs::exists(saved.path, ec)) continue;
    // No thread belongs to a job that was just loaded. Paused is a state that resume_download
    // accepts.
    if (saved.state == JobState::Queued || saved.state == JobState::Downloading) saved.state = JobState::Paused;

    auto job = std::make_shared<DownloadJob>(saved.id);
    job->url = saved.url;
    job->final_url = saved.final_url;
    job->referer = saved.referer;
    job->user_agent = saved.user_agent;
    job->file_name = saved.file_name;
    job->suggested_name = saved.file_name;
    job->path = saved.path;
    job->part_path = saved.part_path;
    job->state = saved.state;
    job->total = saved.total;
    job->received.store(saved.received);
    job->resumable = saved.resumable;
    job->etag = saved.etag;
    // The cookie is not among the saved fields, so a restored job has none to send.
    job->send_cookie = false;
    for (const auto& s : saved.segments) job->segments.push_back(std::make_shared<JobSegment>(s[0], s[1], s[2]));
    jobs.push_back(std::move(job));
  }
  manager->jobs = std::move(jobs);
  manager->next_id = next_id;
  return manager;
}

}  // namespace kelvarin::downloads
