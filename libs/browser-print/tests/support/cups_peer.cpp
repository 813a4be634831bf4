// Starts cupsd in the foreground with its whole state under a temporary folder.

#include "cups_peer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <fmt/format.h>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; posix_spawnp below passes it on, so cupsd gets the
// test's environment.
extern char** environ;

namespace kelvarin::print::testing {
namespace {

// Binding to port 0 lets the kernel choose a free port, and getsockname reads back which one. The
// socket is closed before returning so that cupsd can bind the port itself.
int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

bool can_connect(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return ok;
}

// Debian puts the scheduler and its admin tools (lpadmin, cupsaccept,
// cupsreject) in /usr/sbin, which an ordinary user's PATH leaves out.
std::string tool_search_path() {
  // The user's own PATH comes first. An unset or empty one adds no leading colon, which a shell
  // would read as the current directory.
  const char* path = std::getenv("PATH");
  return (path && *path ? std::string(path) + ":" : std::string()) + "/usr/sbin:/sbin";
}

// Without a match the bare name is returned, so that starting it fails in the ordinary way and the
// caller can report that.
std::string find_tool(std::string_view name) {
  const std::string folders = tool_search_path();
  // For "/a:/b" the rounds start at 0 and 3 and the loop ends at 6. The last folder has no colon
  // after it, so end is limited to the length of the text.
  for (std::size_t at = 0; at <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    const std::string candidate = folders.substr(at, end - at) + "/" + std::string(name);
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return std::string(name);
}

}  // namespace

// The steps depend on each other: folders, port, configuration, process, then waiting for it to
// listen. Any failure sets why_not_ and returns with ready_ still false.
CupsPeer::CupsPeer() {
  namespace fs = std::filesystem;
  const fs::path& d = dir_.path();
  for (auto sub : {"etc", "etc/ppd", "spool", "tmp", "cache", "state", "log"}) fs::create_directories(d / sub);
  port_ = free_port();
  // Tests rely on some of these values: MaxCopies 3 forces the job to repeat its pages for five
  // copies, and PreserveJobFiles keeps the documents that kept_document points to.
  std::ofstream(d / "etc/cupsd.conf") << fmt::format(
      "Listen 127.0.0.1:{}\nLogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
      "PreserveJobFiles Yes\nPreserveJobHistory Yes\nMaxJobs 0\nMaxCopies 3\nDefaultPaperSize A4\n"
      "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
      "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n",
      port_);
  std::string files = fmt::format(
      "ServerRoot {0}/etc\nRequestRoot {0}/spool\nTempDir {0}/tmp\nCacheDir {0}/cache\nStateDir {0}/state\n"
      "ServerBin /usr/lib/cups\nDataDir /usr/share/cups\nErrorLog {0}/log/error_log\n"
      "AccessLog {0}/log/access_log\nPageLog {0}/log/page_log\nSandboxing Relaxed\nFileDevice Yes\n",
      d.string());
  // cupsd refuses to run its helpers as root; as any other user it runs as that user.
  if (::getuid() == 0) files += "User lp\nGroup lp\n";
  std::ofstream(d / "etc/cups-files.conf") << files;
  // Under root the helpers run as lp, which must be able to enter this folder to reach the files
  // below it.
  fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                         fs::perms::others_exec);

  std::string conf = (d / "etc/cupsd.conf").string(), cfiles = (d / "etc/cups-files.conf").string();
  const std::string cupsd = find_tool("cupsd");
  // argv points into conf and cfiles, so both strings must stay alive and unchanged until the
  // spawn call.
  std::vector<char*> argv = {const_cast<char*>("cupsd"),
                             const_cast<char*>("-f"),
                             const_cast<char*>("-c"),
                             conf.data(),
                             const_cast<char*>("-s"),
                             cfiles.data(),
                             nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out = (d / "log/cupsd.out").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Errors join standard output in the same file, which is read back when cupsd does not come up.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int rc = posix_spawnp(&pid_, cupsd.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // Marks that there is no process, so the destructor has nothing to stop.
    pid_ = -1;
    why_not_ = "cupsd could not be started (is the cups-daemon package installed?)";
    return;
  }
  // Up to 100 tries 50 ms apart, so about five seconds before giving up.
  for (int i = 0; i < 100 && !ready_; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ready_ = can_connect(port_);
  }
  // pid_ stays set here, so the destructor still stops a process that runs without listening.
  if (!ready_) {
    std::ifstream log(out);
    why_not_ = "cupsd did not start listening: " + std::string(std::istreambuf_iterator<char>(log), {});
    return;
  }
  ::setenv("CUPS_SERVER", server().c_str(), 1);
  ::setenv("CUPS_USER", "kelvarin-test", 1);
  // cupsSetServer covers the calling thread; the variable set above covers the tools and threads
  // started later.
  cupsSetServer(server().c_str());
}

CupsPeer::~CupsPeer() {
  // Waiting after the signal collects the process, so cupsd has ended before dir_ is destroyed.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ::unsetenv("CUPS_SERVER");
  cupsSetServer(nullptr);
}

std::string CupsPeer::server() const { return fmt::format("127.0.0.1:{}", port_); }

// The line goes through the shell, so command_line is split at spaces and its arguments need
// quoting where that matters. True means exit status 0; output collects in tools.log.
bool CupsPeer::run_tool(const std::string& command_line) const {
  std::string line = fmt::format("PATH='{}' CUPS_SERVER={} {} >>{}/log/tools.log 2>&1", tool_search_path(), server(),
                                 command_line, dir_.path().string());
  return std::system(line.c_str()) == 0;
}

bool CupsPeer::add_queue(const std::string& name, bool make_default) {
  std::string ppd = std::string(KELVARIN_SOURCE_DIR) + "/libs/browser-print/tests/data/kelvarin-test.ppd";
  // After -p, the -E option enables the queue and lets it accept jobs. Output goes to /dev/null,
  // so nothing is printed.
  if (!run_tool(fmt::format("lpadmin -p {} -E -v file:///dev/null -P {}", name, ppd))) return false;
  return !make_default || run_tool(fmt::format("lpadmin -d {}", name));
}

std::filesystem::path CupsPeer::kept_document(int job_id) const {
  // The scheduler pads the job number to five digits: job 12 is kept as d00012-001, its first
  // document.
  return dir_.path() / "spool" / fmt::format("d{:05}-001", job_id);
}

// An unreachable scheduler gives an empty map, and so does a request that brings no response.
std::map<std::string, std::string> CupsPeer::job_attributes(int job_id) const {
  std::map<std::string, std::string> out;
  http_t* http = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (!http) return out;
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  std::string uri = fmt::format("ipp://127.0.0.1:{}/jobs/{}", port_, job_id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  // cupsDoRequest frees the request, so only the response is deleted below.
  ipp_t* response = cupsDoRequest(http, request, "/");
  for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
    // Separators between attribute groups have no name and are skipped.
    if (!ippGetName(a)) continue;
    char value[1024];
    // Writes numbers and enums as text, which is why tests compare with "2" or "canceled". Values
    // longer than the buffer are cut.
    ippAttributeString(a, value, sizeof value);
    out[ippGetName(a)] = value;
  }
  ippDelete(response);
  httpClose(http);
  return out;
}

}  // namespace kelvarin::print::testing
