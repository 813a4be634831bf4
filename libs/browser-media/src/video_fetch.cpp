// Fetching a video over http(s) into a private temporary file through
// libcurl, then decoding it; the temporary folder is per user and only our
// own files in it are ever swept.

#include "kelvarin/media/video_fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "kelvarin/media/decoder.h"

namespace kelvarin::media {

namespace fs = std::filesystem;

namespace {

// Runs one video from address to final status on its own thread. fetch_and_play_video downloads
// http(s) addresses with libcurl, whose callbacks share one Download record: headers announce the
// size and trigger prepare, which sweeps the folder and creates the file, and the body is then
// written and counted. Afterwards the record's flags, checked in a fixed order, decide between
// decoding the file, decoding the address directly and reporting a failure. Other addresses go
// straight to decode_media.
std::string errno_text(int err) { return std::generic_category().message(err); }

// Accepts what prepare creates: digits, one dot, then at most five lower-case letters or digits.
// The extension may be empty, since video_extension returns an empty one for an address ending in
// a dot. The two must change together, or the sweep would miss files.
bool is_our_file_name(std::string_view name) {
  std::size_t dot = name.find('.');
  if (dot == 0 || dot == std::string_view::npos) return false;
  for (std::size_t i = 0; i < dot; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  std::string_view ext = name.substr(dot + 1);
  if (ext.size() > 5) return false;
  for (char c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// State of one transfer, shared by the curl callbacks and fetch_and_play_video, which run on the
// same thread. The file is closed by close_file, not by a destructor, so each path out of the
// transfer has to call it.
struct Download {
  VideoFetchInput* in = nullptr;
  CURL* curl = nullptr;
  fs::path folder;
  fs::path file;
  int fd = -1;
  bool prepared = false;
  bool too_large = false;
  std::optional<std::string> fail_status;  // a status text that ends the fetch
  std::optional<std::uint64_t> announced;
  std::uint64_t total = 0;
  std::chrono::steady_clock::time_point last_repaint = std::chrono::steady_clock::now();

  void close_file() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Steps once the answer is known to be a body we keep: progress 0, the
  // folder, the sweep, the file.
  bool prepare() {
    // Set before anything can fail, so prepare runs at most once. A set flag therefore means it
    // was tried, not that a file exists.
    prepared = true;
    // An announced size over the limit ends the transfer before a file is made; a size equal to
    // the limit is still accepted.
    if (announced && *announced > in->size_limit) {
      too_large = true;
      return false;
    }
    in->player->download_permille.store(0);
    auto made = video_temp_folder(in->temp_root.empty() ? fs::temp_directory_path() : in->temp_root);
    if (!made) {
      fail_status = made.error();
      return false;
    }
    folder = *made;
    sweep_video_folder(folder);
    const std::string ext = video_extension(in->address);
    for (int attempt = 0; attempt < 8; ++attempt) {
      auto since = std::chrono::system_clock::now().time_since_epoch();
      auto ns = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
      file = folder / (std::to_string(ns) + "." + ext);
      // O_EXCL refuses a name that already exists, links included, and the loop then tries again
      // with a fresh timestamp, up to eight times. Other errors leave the loop at once, with errno
      // kept for the status text.
      fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) {
      fail_status = errno_text(errno);
      return false;
    }
    return true;
  }

  // write may take fewer bytes than offered, so the loop moves on by what was taken. A signal is
  // retried, and a write of zero bytes is reported as EIO instead of looping forever.
  bool write_all(const char* data, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd, data, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        fail_status = errno_text(w < 0 ? errno : EIO);
        return false;
      }
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* self) {
  auto* d = static_cast<Download*>(self);
  std::string_view line(data, size * count);
  // Each answer in a redirect chain has its own headers; without the reset, the length of a
  // redirect page could be taken for the video's.
  if (line.starts_with("HTTP/")) d->announced.reset();  // a new answer (redirect)
  if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
    std::string_view v = line.substr(15);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
      v.remove_suffix(1);
    // A value that does not parse leaves the size unknown: no progress is computed, and the limit
    // is enforced by on_body's running total.
    d->announced = parse_content_length(v);
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &code);
    // The final answer's headers are in: the file is made before any body.
    if (code >= 200 && code < 300 && !d->prepared && !d->prepare()) return 0;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* self) {
  auto* d = static_cast<Download*>(self);
  const size_t n = size * count;
  if (d->in->player->stop.load()) return 0;
  if (!d->prepared && !d->prepare()) return 0;
  // Counted before writing, so the file never grows past size_limit.
  d->total += n;
  if (d->total > d->in->size_limit) {
    d->too_large = true;
    return 0;
  }
  if (!d->write_all(data, n)) return 0;
  if (d->announced && *d->announced > 0) {
    // Held at 999 until the file is complete: 500 of 2000 bytes give 250, and the full 2000 give
    // 999. fetch_and_play_video stores 1000 once the transfer has succeeded.
    d->in->player->download_permille.store(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(d->total * 1000 / *d->announced, 999)));
  }
  auto now = std::chrono::steady_clock::now();
  if (now - d->last_repaint > std::chrono::milliseconds(150)) {
    if (d->in->repaint) d->in->repaint();
    d->last_repaint = now;
  }
  return n;
}

// curl calls this even when no bytes arrive, so a stop also ends a transfer that is still
// connecting or has stalled. A nonzero result aborts it.
int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Download*>(self)->in->player->stop.load() ? 1 : 0;
}

void set_unplayable(PlayerShared& p, std::string text) { p.set_status(StatusUnplayable{std::move(text)}); }

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view v) {
  for (char c : v)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) return std::nullopt;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying: 18446744073709551615 passes, while the same number
    // ending in 6 is refused. The length check above allows 20 characters, the width of that
    // maximum.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::string video_extension(std::string_view address) {
  // Query and fragment go first, so that "clip.WebM?t=1.5" yields "webm". When the last dot
  // belongs to the host, the rest contains a slash or is too long, and "mp4" is used.
  address = address.substr(0, address.find_first_of("?#"));
  std::size_t dot = address.rfind('.');
  if (dot == std::string_view::npos) return "mp4";
  std::string ext(address.substr(dot + 1));
  if (ext.size() > 5) return "mp4";
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return "mp4";
  }
  return ext;
}

std::string download_interrupted_text(const fs::path& file, std::string_view error) {
  std::error_code ec;
  fs::remove(file, ec);
  return "The video download was interrupted (" + std::string(error) + ").";
}

std::expected<fs::path, std::string> video_temp_folder(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(ec.message());
  // One folder per user, so that another account can neither read our
  // videos nor plant files or links for us to delete or write through.
  fs::path folder = root / ("kelvarin-video-" + std::to_string(::geteuid()));
  // An existing entry is acceptable here only because the checks below decide whether it can be
  // used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link in the folder's place fails the directory
  // test instead of being followed.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(folder.string() + " is not a private folder of this user");
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return std::unexpected(errno_text(errno));
  return folder;
}

// A file must match the name pattern, be a regular file and belong to this user before its age
// counts. An entry that cannot be examined is skipped, and a failed removal is ignored, so
// sweeping never stops a download.
void sweep_video_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = std::chrono::system_clock::now();
  for (const auto& entry : it) {
    if (!is_our_file_name(entry.path().filename().string())) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    auto written =
        std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    if (now - written > std::chrono::seconds(3600)) {
      std::error_code rm;
      fs::remove(entry.path(), rm);
    }
  }
}

void fetch_and_play_video(VideoFetchInput in) {
  PlayerShared& p = *in.player;
  const std::string& address = in.address;
  std::string source = address;
  std::optional<fs::path> downloaded;
  auto finish = [&] {
    if (in.repaint) in.repaint();
  };

  if ((address.size() >= 7 && address.starts_with("http://")) ||
      (address.size() >= 8 && address.starts_with("https://"))) {
    CURL* curl = curl_easy_init();
    if (!curl) {
      set_unplayable(p, "The video could not be fetched (out of memory).");
      return finish();
    }
    Download d;
    d.in = &in;
    d.curl = curl;
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/5.0 Kelvarin-Browser");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same two protocols, so a server cannot send the fetch to a local
    // file.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Answers of 400 and above become curl errors, so an error page is not saved and decoded as a
    // video.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Keeps curl from using signals for timeouts, which would affect the whole process from this
    // thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(in.connect_timeout.count()));
    // Idle, not total: a long video that keeps arriving is never cut off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(in.idle_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 262144L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &d);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &d);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &d);
    if (!in.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, in.ca_file.c_str());
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // prepare may set too_large or fail_status here although curl succeeded; the checks below
    // handle that as well.
    if (rc == CURLE_OK && !d.prepared) d.prepare();  // an empty body

    const std::string curl_text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // The order matters: too large, stopped and failed writes all make curl return an error too,
    // so rc is looked at last. A video over the limit is not a failure: its partial file is
    // removed and the decoder gets the address itself.
    if (d.too_large) {
      d.close_file();
      if (!d.file.empty()) {
        std::error_code ec;
        fs::remove(d.file, ec);
      }
      source = address;
    } else if (p.stop.load()) {
      d.close_file();
      if (!d.file.empty()) {
        std::error_code ec;
        fs::remove(d.file, ec);
      }
      set_unplayable(p, "Stopped.");
      return finish();
    } else if (d.fail_status) {
      // A write failure leaves the partial file for a later sweep.
      d.close_file();
      set_unplayable(p, *d.fail_status);
      return finish();
    } else if (rc != CURLE_OK) {
      d.close_file();
      // If prepare never ran, the transfer failed before a body was accepted, so there is no file
      // to delete.
      if (!d.prepared) {
        set_unplayable(p, "The video could not be fetched (" + curl_text + ").");
      } else {
        set_unplayable(p, download_interrupted_text(d.file, curl_text));
      }
      return finish();
    } else {
      d.close_file();
      p.download_permille.store(1000);
      source = d.file.string();
      downloaded = d.file;
    }
  }

  if (auto err = decode_media(source, in.player)) set_unplayable(p, *err);
  // The decoder is given the file by path, so it is removed only after decode_media returns,
  // whether or not decoding succeeded.
  if (downloaded) {
    std::error_code ec;
    fs::remove(*downloaded, ec);
  }
  finish();
}

std::expected<std::thread, std::string> start_video_thread(VideoFetchInput input) {
  // Copied first because the lambda moves input away before the thread starts; if starting it
  // throws, input.player is already empty and the status could not be set. On success the caller
  // must join or detach the returned thread.
  auto player = input.player;
  try {
    return std::thread([in = std::move(input)]() mutable {
      pthread_setname_np(pthread_self(), "media-decoder");
      fetch_and_play_video(std::move(in));
    });
  } catch (const std::system_error& e) {
    std::string text = "The video player could not start (" + e.code().message() + ").";
    player->set_status(StatusUnplayable{text});
    return std::unexpected(text);
  }
}

}  // namespace kelvarin::media
