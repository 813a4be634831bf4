// The whole program beside Debian's chromium, in one run:
//  - start-up to a usable window (first frame presented) and to the first
//    painted page of a loopback page, cold (fresh data folder) and warm;
//    beside `chromium --headless --screenshot` of the same page;
//  - the UI thread's CPU time of one frame with 1, 30 and 128 tabs open
//    (the active tab showing the page);
//  - proportional memory (PSS) of the whole process tree by kind of
//    process, ours with Chromium's processes and the private Xvfb, with 1
//    and 30 tabs of loopback pages each opened through XTest as a person
//    does (Ctrl+T, Ctrl+L, the address, Enter), beside chromium's own
//    window with its tabs opened the same way;
//  - key to paint: a key pressed (XTest) in a page's text field until its
//    glyph shows on the X screen, ours beside chromium's own window, the
//    same probe reading the screen for both;
//  - typing: N characters typed (XTest, 5 to 10 ms apart) into the address
//    field and into a page's text field, from the last key until the last
//    glyph shows on the X screen, ours beside chromium's address bar and
//    page field; only when asked for by name;
//  - exec to exit of the program doing nothing (its loading alone), beside
//    `chromium --version`; only when asked for by name.
// Needs an X server (run under xvfb-run).
// ./bench-app [rounds] [startup|frames|memory|keys|typing|exec]
// With KELVARIN_BENCH_CHILD=path/to/other/bench-app the program measured is
// that build's (the probes and the peer stay this one's).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "frame/application.h"
#include "lifecycle/app_main.h"
#include "lifecycle/exit_hook.h"
#include "kelvarin/core/profile.h"
#include "kelvarin/tabs/tab_list.h"
#include "kelvarin/testing/http_server.h"
#include "kelvarin/testing/temp_dir.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "common/ui_names.h"

#include <GL/gl.h>

// Xlib last: its macros stay out of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

const char* kPage =
    "<html><head><title>Bench</title></head><body style='margin:0;background:#00c853'>"
    "<h1 style='font:48px sans-serif'>Kelvarin bench page</h1></body></html>";

// The key probe's page: a wide field at (40, 40) of the page, its caret
// hidden so that only a glyph changes what the field shows.
const char* kKeyPage =
    "<html><head><title>Keys</title></head><body style='margin:0;background:#00c853'>"
    "<input id=f autofocus style='position:absolute;left:40px;top:40px;width:600px;height:48px;border:0;"
    "outline:0;padding:0 8px;background:#fff;color:#000;font:32px monospace;caret-color:transparent'>"
    "</body></html>";
constexpr int kFieldX = 40, kFieldY = 40, kFieldW = 600, kFieldH = 48;

// ---- child modes: one fresh process per measurement ----

struct Window {
  std::unique_ptr<kelvarin::ui::WindowShell> shell;
  std::unique_ptr<kelvarin::app::BrowserApp> app;
  void frame() {
    shell->begin_frame(0ms);
    kelvarin::app::FrameContext f{shell->context(), shell.get(), Clock::now()};
    kelvarin::app::run_frame(*app, f);
    shell->end_frame();
  }
};

std::optional<Window> open_window(const std::string& url, const std::string& profile,
                                  std::optional<std::string> screenshot = std::nullopt, bool toured = false,
                                  bool offline = false) {
  auto opened = kelvarin::core::open_profile(profile, false);
  if (!opened) {
    std::fprintf(stderr, "profile: %s\n", opened.error().c_str());
    return std::nullopt;
  }
  // The first run's tour would cover the page.
  if (toured) opened->settings.onboarding_done = true;
  // Typed text would be sent to the real sites for suggestions and checks.
  if (offline) {
    opened->settings.search_suggestions = false;
    opened->settings.spam_check = false;
    opened->settings.auto_shortcut_icons = false;
  }
  kelvarin::ui::WindowOptions options;
  options.vsync = false;
  kelvarin::app::StartOptions start;
  start.url = url;
  start.screenshot = std::move(screenshot);
  // The program's own start, in its order.
  auto started = kelvarin::app::start_window(std::move(*opened), start, options);
  if (!started) return std::nullopt;
  Window w;
  w.shell = std::move(started->shell);
  w.app = std::move(started->app);
  return w;
}

bool painted(const Window& w) { return w.app->window.page_textures.contains(w.app->profile.tabs.active); }

// The bench page itself in the window: its green near the bottom of the
// page's texture, not the blank document a page window opens with. The
// texture is read, since the frame read back is lent to it and given back
// within the frame.
bool page_shown(const Window& w) {
  auto it = w.app->window.page_textures.find(w.app->profile.tabs.active);
  if (it == w.app->window.page_textures.end()) return false;
  const auto texture = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(it->second));
  GLint bound = 0, width = 0, height = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (width >= 4 && height >= 4) glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  if (width < 4 || height < 4) return false;
  const std::size_t at = (static_cast<std::size_t>(height - 4) * width + width / 2) * 4;
  const int r = pixels[at], g = pixels[at + 1], b = pixels[at + 2];
  return r < 8 && g > 192 && g < 208 && b > 75 && b < 91;  // #00c853
}

// The parent's clock reading just before it started this process (the same
// monotonic clock in every process), so that figures count from the exec.
Clock::time_point started_at() {
  const char* at = std::getenv("KELVARIN_BENCH_SPAWNED_NS");
  if (!at) return Clock::now();
  return Clock::time_point(std::chrono::nanoseconds(std::strtoll(at, nullptr, 10)));
}

// Test mode (a screenshot asked for) draws no splash; without it the
// splash covers the window for its first 2.425 s, as the program ships.
// Both figures count from the exec of this process: the window's first
// frame presented, and the first frame showing the bench page.
int child_startup(const std::string& url, bool splash) {
  const auto t0 = started_at();
  const char* data = std::getenv("KELVARIN_DATA_DIR");
  auto w =
      open_window(url, "Bench",
                  splash ? std::nullopt : std::optional<std::string>(std::string(data ? data : "/tmp") + "/shot.png"));
  if (!w) return 1;
  w->frame();
  const double usable = ms(Clock::now() - t0);
  while (!page_shown(*w) && Clock::now() - t0 < 60s) w->frame();
  const double first_page = page_shown(*w) ? ms(Clock::now() - t0) : -1;
  // The splash runs from the window's opening, a moment after the exec.
  const double splash_end = ms(w->app->window.opened_at + std::chrono::milliseconds(2425) - t0);
  std::printf("%.1f %.1f %.1f\n", usable, first_page, splash_end);
  std::fflush(stdout);
  kelvarin::app::on_app_exit(*w->app);
  return 0;
}

int child_frames(const std::string& url, int tabs) {
  auto w = open_window(url, "Frames");
  if (!w) return 1;
  const auto t0 = Clock::now();
  while (!painted(*w) && Clock::now() - t0 < 60s) w->frame();
  // The other tabs sit in the strip without pages of their own.
  auto& list = w->app->profile.tabs;
  const std::uint64_t active = list.active;
  for (int i = 1; i < tabs; ++i) kelvarin::tabs::open_tab(list, url + "?tab=" + std::to_string(i));
  list.active = active;
  for (int i = 0; i < 20; ++i) w->frame();
  std::vector<double> costs;
  for (int i = 0; i < 200; ++i) {
    w->shell->begin_frame(0ms);
    const double c0 = thread_cpu_ms();
    kelvarin::app::FrameContext f{w->shell->context(), w->shell.get(), Clock::now()};
    kelvarin::app::run_frame(*w->app, f);
    costs.push_back(thread_cpu_ms() - c0);
    w->shell->end_frame();
  }
  std::sort(costs.begin(), costs.end());
  std::printf("%.3f %.3f\n", costs[costs.size() / 2], costs[costs.size() * 9 / 10]);
  return 0;
}

// Runs as the program does (each frame waits for input or a repaint): the
// parent opens the other tabs through XTest as a person would, and reads
// the screen to know when each page has loaded.
int child_memory(const std::string& url) {
  auto w = open_window(url, "Memory", std::nullopt, true, true);
  if (!w) return 1;
  const auto t0 = Clock::now();
  while (!page_shown(*w) && Clock::now() - t0 < 120s) w->frame();
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    w->shell->begin_frame(1000ms);
    kelvarin::app::FrameContext f{w->shell->context(), w->shell.get(), Clock::now()};
    kelvarin::app::run_frame(*w->app, f);
    w->shell->end_frame();
  }
}

// Runs as the program does: each frame waits for input or a repaint request.
// `typing`: the address field asks nothing of the real sites.
int child_keys(const std::string& url, bool typing = false) {
  auto w = open_window(url, "Keys", std::nullopt, true, typing);
  if (!w) return 1;
  const auto t0 = Clock::now();
  while (!painted(*w) && Clock::now() - t0 < 60s) w->frame();
  std::printf("ready\n");
  std::fflush(stdout);
  // How the frames went to the screen, told at most twice a second and
  // only when it changed (the parent reads the last line after typing).
  const kelvarin::ui::PresentCounts at_ready = w->shell->present_counts();
  kelvarin::ui::PresentCounts told = at_ready;
  auto told_at = Clock::now();
  for (;;) {
    w->shell->begin_frame(1000ms);
    kelvarin::app::FrameContext f{w->shell->context(), w->shell.get(), Clock::now()};
    kelvarin::app::run_frame(*w->app, f);
    w->shell->end_frame();
    const kelvarin::ui::PresentCounts now = w->shell->present_counts();
    if ((now.whole != told.whole || now.part != told.part || now.nothing != told.nothing) &&
        Clock::now() - told_at > 500ms) {
      std::printf("presents %llu %llu %llu\n", static_cast<unsigned long long>(now.whole - at_ready.whole),
                  static_cast<unsigned long long>(now.part - at_ready.part),
                  static_cast<unsigned long long>(now.nothing - at_ready.nothing));
      std::fflush(stdout);
      told = now;
      told_at = Clock::now();
    }
  }
}

// ---- the parent ----

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

Child spawn(const std::vector<std::string>& args, const std::string& data_dir) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const std::chrono::nanoseconds spawned = Clock::now().time_since_epoch();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(pipe_fds[1], 1);
    if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (!data_dir.empty()) setenv("KELVARIN_DATA_DIR", data_dir.c_str(), 1);
    setenv("KELVARIN_BENCH_SPAWNED_NS", std::to_string(spawned.count()).c_str(), 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  return {pid, fdopen(pipe_fds[0], "r")};
}

std::string read_line(Child& c) {
  char buf[512] = {};
  if (!c.out || !std::fgets(buf, sizeof buf, c.out)) return {};
  return buf;
}

// The child's last report of its presents, once it has had time to tell.
std::string last_presents(Child& c) {
  std::this_thread::sleep_for(1200ms);
  if (!c.out) return {};
  ::fcntl(fileno(c.out), F_SETFL, ::fcntl(fileno(c.out), F_GETFL) | O_NONBLOCK);
  std::string last;
  char buf[512];
  while (std::fgets(buf, sizeof buf, c.out))
    if (std::string_view(buf).starts_with("presents")) last = buf;
  return last;
}

void kill_tree(pid_t root);

void finish(Child& c) {
  if (c.pid > 0) {
    kill_tree(c.pid);
    kill(-c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
  }
  if (c.out) std::fclose(c.out);
  c = {};
}

// The PSS of a process and every descendant (Chromium's helpers start new
// sessions and process groups, so the parent links are followed).
// The process and every descendant, by the parent links in /proc.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].push_back(pid);
  }
  if (proc) closedir(proc);
  std::vector<pid_t> all, todo = {root};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    all.push_back(pid);
    for (pid_t child : children[pid]) todo.push_back(child);
  }
  return all;
}

// Proportional (PSS) and unique (USS: private clean and dirty) memory, MiB.
struct TreeMemory {
  double pss = 0, uss = 0;
};

TreeMemory process_memory(pid_t pid) {
  TreeMemory m;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  while (in >> key) {
    long value = 0;
    if (key == "Pss:" || key == "Private_Clean:" || key == "Private_Dirty:") {
      in >> value;
      (key == "Pss:" ? m.pss : m.uss) += static_cast<double>(value) / 1024.0;
    }
    in.ignore(1 << 20, '\n');
  }
  return m;
}

// What each kind of process in the tree holds: Chromium's by its --type
// (the browser process has none), the rest by name, so a gap between the
// two sides can be put where it is.
std::string process_kind(pid_t pid) {
  // Chromium's helpers rewrite their command line as one string with spaces.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::replace(line.begin(), line.end(), '\0', ' ');
  std::istringstream words(line);
  std::string arg, first, type;
  while (words >> arg) {
    if (first.empty()) first = arg;
    if (arg.starts_with("--type=")) type = arg.substr(7);
    if (arg.starts_with("--utility-sub-type=")) type += ":" + arg.substr(arg.rfind('.') + 1);
  }
  const std::string name = first.substr(first.rfind('/') + 1);
  if (name == "chromium") return type.empty() ? "chromium browser" : type;
  return name;
}

// The shared libraries a process maps and what their pages cost it: each one
// loaded, used or not, keeps its relocated data and whatever it touched.
struct LibraryMemory {
  int count = 0;
  TreeMemory memory;
};

LibraryMemory library_memory(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::set<std::string> names;
  LibraryMemory m;
  bool library = false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    // A mapping's first line: "start-end perms offset dev inode [path]".
    const bool header =
        first.find('-') != std::string::npos && first.find_first_not_of("0123456789abcdef-") == std::string::npos;
    if (header) {
      std::string perms, offset, dev, inode, path;
      words >> perms >> offset >> dev >> inode >> path;
      const std::string name = path.substr(path.rfind('/') + 1);
      library = path.starts_with("/") && (name.ends_with(".so") || name.find(".so.") != std::string::npos);
      if (library) names.insert(path);
      continue;
    }
    if (!library) continue;
    long value = 0;
    words >> value;
    if (first == "Pss:") m.memory.pss += static_cast<double>(value) / 1024.0;
    if (first == "Private_Clean:" || first == "Private_Dirty:") m.memory.uss += static_cast<double>(value) / 1024.0;
  }
  m.count = static_cast<int>(names.size());
  return m;
}

void print_breakdown(pid_t root) {
  std::map<std::string, std::pair<int, TreeMemory>> kinds;
  for (pid_t pid : process_tree(root)) {
    const TreeMemory m = process_memory(pid);
    auto& [count, sum] = kinds[process_kind(pid)];
    ++count;
    sum.pss += m.pss;
    sum.uss += m.uss;
  }
  for (const auto& [kind, entry] : kinds)
    std::printf("             %-28s x%-2d PSS %7.1f  USS %7.1f\n", kind.c_str(), entry.first, entry.second.pss,
                entry.second.uss);
}

// Chromium processes on the machine outside the tree measured: PSS shares
// Chromium's program pages among all of them, so their number moves the
// figures.
int other_chromium_processes(pid_t root) {
  std::vector<pid_t> tree = process_tree(root);
  int n = 0;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0 || std::find(tree.begin(), tree.end(), pid) != tree.end()) continue;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    n += name == "chromium";
  }
  if (proc) closedir(proc);
  return n;
}

// PSS shares Chromium's program pages among every Chromium process on the
// machine, so either side measured beside another's test run comes out
// lighter by tens of MiB. Each side is measured once no other Chromium
// runs (up to ten minutes, or KELVARIN_BENCH_QUIET_WAIT seconds; the count
// is printed either way).
void wait_for_no_other_chromium(pid_t root) {
  const char* wait = std::getenv("KELVARIN_BENCH_QUIET_WAIT");
  const auto until = Clock::now() + (wait && *wait ? std::chrono::seconds(std::atoi(wait)) : 10min);
  while (other_chromium_processes(root) > 0 && Clock::now() < until) std::this_thread::sleep_for(1s);
}

void kill_tree(pid_t root) {
  // Stop the root first so it starts no more children, then the rest.
  kill(root, SIGSTOP);
  for (pid_t pid : process_tree(root)) kill(pid, SIGKILL);
}

const char* chromium() { return "/usr/bin/chromium"; }

// Until the screenshot is written (its page painted, as ours counts) and
// until the process has ended; -1 when it failed.
std::pair<double, double> chromium_screenshot_ms(const std::string& url, const std::string& profile_dir) {
  const std::string shot = profile_dir + "/shot.png";
  std::remove(shot.c_str());
  const auto t0 = Clock::now();
  Child c = spawn({chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile_dir,
                   "--window-size=1440,856", "--screenshot=" + shot, url},
                  "");
  double written = -1;
  int status = 0;
  for (;;) {
    if (written < 0 && std::filesystem::exists(shot)) written = ms(Clock::now() - t0);
    if (waitpid(c.pid, &status, WNOHANG) == c.pid) break;
    std::this_thread::sleep_for(1ms);
  }
  const double ended = ms(Clock::now() - t0);
  if (c.out) std::fclose(c.out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, -1};
  return {written < 0 ? ended : written, ended};
}

// The key probe on the X screen both browsers show on.
struct XScreenProbe {
  Display* d = XOpenDisplay(nullptr);
  ~XScreenProbe() {
    if (d) XCloseDisplay(d);
  }
  // The page's top left: the first row and column of its green.
  std::optional<std::pair<int, int>> find_page() const {
    const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, w, h, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    int left = w, top = h;
    for (int y = 0; y < h; y += 1)
      for (int x = 0; x < w; x += 1) {
        const unsigned long p = XGetPixel(image, x, y);
        // #00c853, give or take a step of colour conversion.
        const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        if (r < 8 && g > 192 && g < 208 && b > 75 && b < 91) {
          left = std::min(left, x);
          top = std::min(top, y);
        }
      }
    XDestroyImage(image);
    if (left == w) return std::nullopt;
    return std::pair{left, top};
  }
  // Dark pixels inside the field: the glyphs typed so far.
  int ink(int x, int y) const {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x + kFieldX + 4, y + kFieldY + 4, kFieldW - 8, kFieldH - 8,
                              AllPlanes, ZPixmap);
    if (!image) return -1;
    int dark = 0;
    for (int j = 0; j < image->height; ++j)
      for (int i = 0; i < image->width; ++i) dark += ((XGetPixel(image, i, j) >> 8) & 0xff) < 128;
    XDestroyImage(image);
    return dark;
  }
  void click(int x, int y) const {
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
  }
  // Milliseconds from the key's press until more ink shows; -1 after 3 s.
  double key(int x, int y) const {
    const int before = ink(x, y);
    const KeyCode code = XKeysymToKeycode(d, XK_m);
    const auto t0 = Clock::now();
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    XFlush(d);
    while (Clock::now() - t0 < 3s) {
      if (ink(x, y) > before) return ms(Clock::now() - t0);
      std::this_thread::sleep_for(500us);
    }
    return -1;
  }
};

// A person opening tabs in a browser on the X screen: Ctrl+T, Ctrl+L, the
// address typed, Enter, and the next only once that page shows. The bench
// page is known on the screen by its green; a new tab's own page (ours or
// chromium's) has none, so the page before it must first give way.
struct UserTabs {
  const XScreenProbe& screen;

  // Where the bench page's green covers the screen (sampled every 8
  // pixels), if it covers a page's worth of it, not a thumbnail.
  std::optional<std::pair<int, int>> green_centre() const {
    const int w = DisplayWidth(screen.d, DefaultScreen(screen.d)), h = DisplayHeight(screen.d, DefaultScreen(screen.d));
    XImage* image = XGetImage(screen.d, DefaultRootWindow(screen.d), 0, 0, w, h, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    long count = 0, sum_x = 0, sum_y = 0;
    for (int y = 0; y < h; y += 8)
      for (int x = 0; x < w; x += 8) {
        const unsigned long p = XGetPixel(image, x, y);
        const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        if (r < 8 && g > 192 && g < 208 && b > 75 && b < 91) ++count, sum_x += x, sum_y += y;
      }
    XDestroyImage(image);
    if (count < static_cast<long>(w / 8) * (h / 8) / 8) return std::nullopt;
    return std::pair{static_cast<int>(sum_x / count), static_cast<int>(sum_y / count)};
  }
  bool wait_for(bool shown, std::chrono::seconds limit) const {
    for (const auto t0 = Clock::now(); Clock::now() - t0 < limit; std::this_thread::sleep_for(50ms))
      if (green_centre().has_value() == shown) return true;
    return false;
  }
  void key(KeySym sym, bool down) const {
    XTestFakeKeyEvent(screen.d, XKeysymToKeycode(screen.d, sym), down ? True : False, 0);
  }
  void press(KeySym sym, bool shift = false) const {
    if (shift) key(XK_Shift_L, true);
    key(sym, true);
    key(sym, false);
    if (shift) key(XK_Shift_L, false);
    XSync(screen.d, False);
  }
  // Printable ASCII keysyms are the characters themselves; a character on
  // a key's second level (':' above ';') is typed with Shift.
  void type(const std::string& text) const {
    for (const char c : text) {
      const auto sym = static_cast<KeySym>(static_cast<unsigned char>(c));
      const KeyCode code = XKeysymToKeycode(screen.d, sym);
      press(sym, XkbKeycodeToKeysym(screen.d, code, 0, 0) != sym);
      std::this_thread::sleep_for(15ms);
    }
  }
  // The page first shown, clicked so that the window has the keyboard.
  bool start(std::chrono::seconds limit) const {
    std::optional<std::pair<int, int>> at;
    for (const auto t0 = Clock::now(); !at && Clock::now() - t0 < limit; std::this_thread::sleep_for(50ms))
      at = green_centre();
    if (!at) return false;
    screen.click(at->first, at->second);
    std::this_thread::sleep_for(300ms);
    return true;
  }
  bool open(const std::string& address) const {
    key(XK_Control_L, true);
    press(XK_t);
    key(XK_Control_L, false);
    XSync(screen.d, False);
    if (!wait_for(false, 20s)) return false;
    // Chromium's new tab page keeps the keys in the page, so the address
    // field is asked for as a person would (ours has it already).
    std::this_thread::sleep_for(300ms);
    key(XK_Control_L, true);
    press(XK_l);
    key(XK_Control_L, false);
    XSync(screen.d, False);
    std::this_thread::sleep_for(300ms);
    type(address);
    press(XK_Return);
    return wait_for(true, 60s);
  }
};

// What a tree holds by kind of process, PSS and USS (MiB).
struct KindMemory {
  int count = 0;
  TreeMemory memory;
};
const char* const kKinds[] = {"our process", "chromium browser", "renderers", "GPU process", "Xvfb", "other"};

std::map<std::string, KindMemory> memory_by_kind(pid_t root, bool ours) {
  std::map<std::string, KindMemory> out;
  for (pid_t pid : process_tree(root)) {
    const std::string kind = process_kind(pid);
    const char* group = ours && pid == root          ? "our process"
                        : kind == "chromium browser" ? "chromium browser"
                        : kind == "renderer"         ? "renderers"
                        : kind == "gpu-process"      ? "GPU process"
                        : kind == "Xvfb"             ? "Xvfb"
                                                     : "other";
    const TreeMemory m = process_memory(pid);
    KindMemory& k = out[group];
    ++k.count;
    k.memory.pss += m.pss;
    k.memory.uss += m.uss;
  }
  return out;
}

// One side's run: its first tab's page shown, `tabs - 1` more opened as a
// person does, a settling spell, then its tree measured by kind.
struct TabsRun {
  int opened = 0;
  std::map<std::string, KindMemory> kinds;
  TreeMemory total;
  int others = 0;
};

TabsRun open_and_measure(const XScreenProbe& screen, Child& c, bool ours, const std::string& url, int tabs) {
  TabsRun run;
  const UserTabs user{screen};
  if (!user.start(180s)) return run;
  run.opened = 1;
  for (int i = 1; i < tabs; ++i) {
    if (!user.open(url + "/" + std::to_string(i))) {
      std::printf("    tab %d did not show its page\n", i + 1);
      break;
    }
    ++run.opened;
  }
  // Background work of the last load settles (not waiting for the load).
  std::this_thread::sleep_for(15s);
  wait_for_no_other_chromium(c.pid);
  run.others = other_chromium_processes(c.pid);
  run.kinds = memory_by_kind(c.pid, ours);
  for (const auto& [kind, k] : run.kinds) run.total.pss += k.memory.pss, run.total.uss += k.memory.uss;
  return run;
}

// Waits for the page on screen, gives its field the focus with a click and
// types: the first key unmeasured (focus and fonts settle), then `keys`.
std::vector<double> type_keys(const XScreenProbe& screen, int keys) {
  std::optional<std::pair<int, int>> page;
  for (const auto t0 = Clock::now(); !page && Clock::now() - t0 < 30s; std::this_thread::sleep_for(100ms))
    page = screen.find_page();
  if (!page) return {};
  const auto [x, y] = *page;
  screen.click(x + kFieldX + kFieldW / 2, y + kFieldY + kFieldH / 2);
  std::this_thread::sleep_for(500ms);
  std::vector<double> out;
  if (screen.key(x, y) < 0) return out;
  for (int i = 0; i < keys; ++i) {
    std::this_thread::sleep_for(150ms);
    const double t = screen.key(x, y);
    if (t >= 0) out.push_back(t);
  }
  return out;
}

// The typing probe: a field found on the screen by what one typed letter
// changes, then bursts of letters typed into it; each burst is timed from
// its last key until the field shows what the whole burst showed once the
// screen had settled.
struct TypingProbe {
  const XScreenProbe& screen;
  // The band of the field's text: rows and the column it starts at.
  int top = 0, bottom = 0, left = 0, width = 0;
  std::vector<unsigned long> empty;  // the band with the field empty

  std::vector<unsigned long> grab(int x, int y, int w, int h) const {
    std::vector<unsigned long> out;
    XImage* image = XGetImage(screen.d, DefaultRootWindow(screen.d), x, y, w, h, AllPlanes, ZPixmap);
    if (!image) return out;
    out.reserve(static_cast<std::size_t>(w) * h);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) out.push_back(XGetPixel(image, i, j));
    XDestroyImage(image);
    return out;
  }
  static bool differs(unsigned long a, unsigned long b) {
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > 60) return true;
    return false;
  }
  void key(KeySym sym, bool down) const {
    XTestFakeKeyEvent(screen.d, XKeysymToKeycode(screen.d, sym), down ? True : False, 0);
  }
  void chord(KeySym modifier, KeySym sym) const {
    key(modifier, true);
    key(sym, true);
    key(sym, false);
    key(modifier, false);
    XSync(screen.d, False);
  }
  void clear() const {
    chord(XK_Control_L, XK_a);
    key(XK_BackSpace, true);
    key(XK_BackSpace, false);
    XSync(screen.d, False);
  }
  // Columns of the band where `now` and `then` differ.
  int differing_columns(const std::vector<unsigned long>& now, const std::vector<unsigned long>& then) const {
    if (now.size() != then.size() || now.empty()) return width;
    int columns = 0;
    for (int i = 0; i < width; ++i)
      for (int j = 0; j < bottom - top; ++j)
        if (differs(now[static_cast<std::size_t>(j) * width + i], then[static_cast<std::size_t>(j) * width + i])) {
          ++columns;
          break;
        }
    return columns;
  }
  std::vector<unsigned long> band() const { return grab(left, top, width, bottom - top); }
  // A pixel that turned dark: a glyph's ink (or the caret's) on the field.
  static bool inked(unsigned long now, unsigned long then) {
    auto luma = [](unsigned long p) {
      const int r = static_cast<int>((p >> 16) & 0xff), g = static_cast<int>((p >> 8) & 0xff);
      const int b = static_cast<int>(p & 0xff);
      return (299 * r + 587 * g + 114 * b) / 1000;
    };
    return luma(now) < 128 && luma(then) - luma(now) > 60;
  }
  // Finds the field's band: the focused field is emptied and one letter
  // typed; the band is where its ink shows. Only ink counts, and only the
  // run of rows holding most of it: a browser's address bar may open its
  // suggestion list at the first letter, which covers the icons beside the
  // field and draws rows of its own, while what the typist waits for is
  // the glyph in the field.
  bool locate(int ax, int ay, int aw, int ah) {
    clear();
    std::this_thread::sleep_for(800ms);
    const std::vector<unsigned long> before = grab(ax, ay, aw, ah);
    key(XK_x, true);
    key(XK_x, false);
    XSync(screen.d, False);
    int x0 = aw, y0 = ah, x1 = -1, y1 = -1;
    for (const auto t0 = Clock::now(); x1 < 0 && Clock::now() - t0 < 10s; std::this_thread::sleep_for(20ms)) {
      std::this_thread::sleep_for(300ms);
      const std::vector<unsigned long> after = grab(ax, ay, aw, ah);
      if (after.size() != before.size()) return false;
      std::vector<int> ink(static_cast<std::size_t>(ah), 0);
      for (int j = 0; j < ah; ++j)
        for (int i = 0; i < aw; ++i)
          ink[j] += inked(after[static_cast<std::size_t>(j) * aw + i], before[static_cast<std::size_t>(j) * aw + i]);
      int best = 0;
      for (int j = 0; j < ah;) {
        if (ink[j] == 0) {
          ++j;
          continue;
        }
        int end = j, total = 0;
        while (end < ah && ink[end] > 0) total += ink[end++];
        if (total > best) best = total, y0 = j, y1 = end - 1;
        j = end;
      }
      if (best == 0) continue;
      for (int j = y0; j <= y1; ++j)
        for (int i = 0; i < aw; ++i)
          if (inked(after[static_cast<std::size_t>(j) * aw + i], before[static_cast<std::size_t>(j) * aw + i]))
            x0 = std::min(x0, i), x1 = std::max(x1, i);
    }
    if (x1 < 0) return false;
    top = ay + std::max(0, y0 - 4);
    bottom = ay + std::min(ah, y1 + 5);
    left = ax + std::max(0, x0 - 4);
    width = ax + aw - left;
    clear();
    std::this_thread::sleep_for(800ms);
    empty = grab(left, top, width, bottom - top);
    return !empty.empty();
  }
  // One burst: milliseconds from its last key until the band shows what
  // the whole burst showed once the screen had settled (a caret's column or
  // two aside), -1 after 10 s. The first burst, with `settled` empty,
  // waits for the screen to settle and keeps what it shows.
  double burst(int letters, std::vector<unsigned long>& settled) const {
    static unsigned seed = 1;
    for (int i = 0; i < letters; ++i) {
      const KeySym sym = XK_a + i % 26;
      key(sym, true);
      key(sym, false);
      XFlush(screen.d);
      seed = seed * 1103515245u + 12345u;
      if (i + 1 < letters) std::this_thread::sleep_for(std::chrono::microseconds(5000 + (seed >> 8) % 5001));
    }
    XSync(screen.d, False);
    const auto last = Clock::now();
    double took = -1;
    if (settled.empty()) {
      std::vector<unsigned long> previous = band();
      auto still_since = Clock::now();
      for (const auto t0 = Clock::now(); Clock::now() - t0 < 15s && Clock::now() - still_since < 1500ms;) {
        std::this_thread::sleep_for(20ms);
        std::vector<unsigned long> now = band();
        if (differing_columns(now, previous) > 2) still_since = Clock::now();
        previous = std::move(now);
      }
      settled = std::move(previous);
    } else {
      while (Clock::now() - last < 10s) {
        if (differing_columns(band(), settled) <= 2) {
          took = ms(Clock::now() - last);
          break;
        }
        std::this_thread::sleep_for(500us);
      }
    }
    clear();
    for (const auto t0 = Clock::now(); differing_columns(band(), empty) > 2 && Clock::now() - t0 < 10s;)
      std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(300ms);
    return took;
  }
};

// The address field (focused with Ctrl+L) and the page's field (clicked),
// each `rounds` bursts of `letters` after one that calibrates.
std::pair<std::vector<double>, std::vector<double>> type_bursts(const XScreenProbe& screen, int rounds, int letters) {
  std::optional<std::pair<int, int>> page;
  for (const auto t0 = Clock::now(); !page && Clock::now() - t0 < 30s; std::this_thread::sleep_for(100ms))
    page = screen.find_page();
  std::pair<std::vector<double>, std::vector<double>> out;
  if (!page) return out;
  const auto [x, y] = *page;
  const int screen_width = DisplayWidth(screen.d, DefaultScreen(screen.d));
  auto measure = [&](TypingProbe& probe, std::vector<double>& into) {
    std::vector<unsigned long> settled;
    probe.burst(letters, settled);
    if (settled.empty()) return;
    for (int r = 0; r < rounds; ++r)
      if (const double t = probe.burst(letters, settled); t >= 0) into.push_back(t);
  };
  // The address field lies in the bars above the page.
  screen.click(x + 300, y + 300);
  std::this_thread::sleep_for(300ms);
  TypingProbe address{screen, 0, 0, 0, 0, {}};
  address.chord(XK_Control_L, XK_l);
  std::this_thread::sleep_for(500ms);
  if (address.locate(x, 0, screen_width - x, y)) measure(address, out.first);
  // Escape leaves the address field (and its suggestions) as it was; the
  // click on the page's field comes a moment later, as a hand's would.
  address.key(XK_Escape, true);
  address.key(XK_Escape, false);
  XSync(screen.d, False);
  std::this_thread::sleep_for(300ms);
  screen.click(x + kFieldX + kFieldW / 2, y + kFieldY + kFieldH / 2);
  std::this_thread::sleep_for(500ms);
  TypingProbe field{screen, 0, 0, 0, 0, {}};
  if (field.locate(x + kFieldX, y + kFieldY, kFieldW, kFieldH)) measure(field, out.second);
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() >= 4 && args[1] == "--child") {
    const std::string mode = args[2], url = args[3];
    const int tabs = args.size() > 4 ? std::atoi(args[4].c_str()) : 1;
    if (mode == "startup") return child_startup(url, args.size() > 4 && args[4] == "splash");
    if (mode == "frames") return child_frames(url, tabs);
    if (mode == "memory") return child_memory(url);
    if (mode == "keys") return child_keys(url);
    if (mode == "typing") return child_keys(url, true);
    if (mode == "exec") return 0;  // loaded, started, nothing else
    return 2;
  }
  const int rounds = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 3;
  kelvarin::testing::HttpTestServer server([](const kelvarin::testing::TestRequest& r) {
    return kelvarin::testing::TestResponse{200, {{"Content-Type", "text/html"}}, r.path == "/keys" ? kKeyPage : kPage};
  });
  const std::string url = server.base_url() + "/page";
  // KELVARIN_BENCH_CHILD names another build's bench-app to measure in our
  // place (an older commit beside this one, same probe and peer).
  const char* other = std::getenv("KELVARIN_BENCH_CHILD");
  const std::string self = other && *other ? other : args[0];
  const std::string only = args.size() > 2 ? args[2] : "";

  // Exec to exit of a program that does nothing: what loading it and its
  // libraries costs, ours beside `chromium --version`, ten pairs a round.
  if (only == "exec") {
    auto run_ms = [](const std::vector<std::string>& args) {
      const auto t0 = Clock::now();
      Child c = spawn(args, "");
      int status = 0;
      waitpid(c.pid, &status, 0);
      if (c.out) std::fclose(c.out);
      return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    std::vector<double> ours, theirs;
    for (int i = 0; i < rounds * 10; ++i) {
      ours.push_back(run_ms({self, "--child", "exec", url}));
      theirs.push_back(run_ms({"/usr/lib/chromium/chromium", "--version"}));
    }
    const double a = median(ours), b = median(theirs);
    std::printf("exec to exit, median of %zu (ms)\n  ours %7.1f   chromium --version %7.1f   ratio %.2f\n", ours.size(),
                a, b, b > 0 ? a / b : 0.0);
    return 0;
  }

  // Start-up, cold then warm, ours and chromium's, rounds interleaved.
  std::map<std::string, std::vector<double>> t;
  for (int r = 0; r < rounds && (only.empty() || only == "startup"); ++r) {
    kelvarin::testing::TempDir ours("kelvarin-bench-app"), theirs("kelvarin-bench-chromium");
    for (const char* phase : {"cold", "warm", "splash"}) {
      Child c = spawn({self, "--child", "startup", url, std::string(phase) == "splash" ? "splash" : "test"},
                      ours.path().string());
      double usable = -1, page = -1, splash_end = -1;
      std::istringstream(read_line(c)) >> usable >> page >> splash_end;
      int status = 0;
      waitpid(c.pid, &status, 0);
      kill(-c.pid, SIGKILL);
      if (c.out) std::fclose(c.out);
      t[std::string("ours usable ") + phase].push_back(usable);
      t[std::string("ours page ") + phase].push_back(page);
      if (std::string(phase) == "splash") t["splash end"].push_back(splash_end);
      if (std::string(phase) != "splash") {
        const auto [written, ended] = chromium_screenshot_ms(url, theirs.path().string());
        t[std::string("chromium page ") + phase].push_back(written);
        t[std::string("chromium exit ") + phase].push_back(ended);
      }
    }
  }
  if (only.empty() || only == "startup") {
    std::printf("start-up, median of %d (ms)\n", rounds);
    // Each round on its own: the page painted before that round's splash ended.
    int before = 0;
    for (std::size_t i = 0; i < t["ours page splash"].size(); ++i)
      before += t["ours page splash"][i] > 0 && t["ours page splash"][i] < t["splash end"][i];
    const double page = median(t["ours page splash"]), end = median(t["splash end"]);
    std::printf(
        "  with the splash as it ships: usable window %8.1f   first painted page %8.1f   splash ends %8.1f"
        "   page painted before the splash ended in %d of %zu rounds (target: all)\n",
        median(t["ours usable splash"]), page, end, before, t["ours page splash"].size());
  }
  for (const char* phase : {"cold", "warm"}) {
    if (!only.empty() && only != "startup") break;
    const double ours_page = median(t[std::string("ours page ") + phase]);
    const double theirs = median(t[std::string("chromium page ") + phase]);
    std::printf(
        "  %-5s splash off: usable window %8.1f   first painted page %8.1f   chromium --headless --screenshot"
        " written %8.1f (exited %8.1f)   ratio %.2f (target <= 1.2)\n",
        phase, median(t[std::string("ours usable ") + phase]), ours_page, theirs,
        median(t[std::string("chromium exit ") + phase]), theirs > 0 ? ours_page / theirs : 0.0);
  }

  if (only.empty() || only == "frames") std::printf("UI-thread CPU per frame (ms, median / p90 of 200 frames)\n");
  for (int tabs : {1, 30, 128}) {
    if (!only.empty() && only != "frames") break;
    kelvarin::testing::TempDir dir("kelvarin-bench-app");
    Child c = spawn({self, "--child", "frames", url, std::to_string(tabs)}, dir.path().string());
    double med = -1, p90 = -1;
    std::istringstream(read_line(c)) >> med >> p90;
    finish(c);
    std::printf("  %3d tabs  %7.3f / %7.3f%s\n", tabs, med, p90, tabs == 128 ? "   (target < 2 ms)" : "");
  }

  if (only.empty() || only == "memory") {
    // Both browsers on the display this runs on, one at a time, each of its
    // tabs opened through XTest as a person opens them.
    std::printf("memory of the whole process tree, PSS (MiB), tabs opened with Ctrl+T, the address and Enter\n");
    XScreenProbe screen;
    std::map<int, std::pair<TabsRun, TabsRun>> runs;
    for (int tabs : {1, 30}) {
      if (!screen.d) break;
      kelvarin::testing::TempDir dir("kelvarin-bench-app"), theirs("kelvarin-bench-chromium");
      Child c = spawn({self, "--child", "memory", url + "/0"}, dir.path().string());
      TabsRun ours;
      if (read_line(c).starts_with("ready")) ours = open_and_measure(screen, c, true, url, tabs);
      std::printf("  %2d tabs, ours by process\n", tabs);
      print_breakdown(c.pid);
      const LibraryMemory own_libraries = library_memory(c.pid);
      finish(c);
      // Chromium as a person starts it; its names resolve to nothing but
      // loopback, so nothing typed or fetched in the background leaves.
      // The binary itself: the launcher's extension switch opens an error
      // dialog over the first page.
      std::vector<std::string> args = {"/usr/lib/chromium/chromium",
                                       "--no-first-run",
                                       "--no-default-browser-check",
                                       "--disable-background-networking",
                                       "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                                       "--user-data-dir=" + theirs.path().string(),
                                       "--window-position=0,0",
                                       "--window-size=1440,920",
                                       url + "/0"};
      if (::geteuid() == 0) args.insert(args.begin() + 1, {"--no-sandbox", "--test-type"});
      Child p = spawn(args, "");
      const TabsRun peer = open_and_measure(screen, p, false, url, tabs);
      std::printf("  %2d tabs, chromium by process\n", tabs);
      print_breakdown(p.pid);
      finish(p);
      std::printf("  %2d tabs (shown: ours %d, chromium %d), PSS by kind, ours / chromium (USS in brackets)\n", tabs,
                  ours.opened, peer.opened);
      for (const char* kind : kKinds) {
        const KindMemory a = ours.kinds.contains(kind) ? ours.kinds.at(kind) : KindMemory{};
        const KindMemory b = peer.kinds.contains(kind) ? peer.kinds.at(kind) : KindMemory{};
        std::printf("    %-17s x%-2d %7.1f (%7.1f)   x%-2d %7.1f (%7.1f)", kind, a.count, a.memory.pss, a.memory.uss,
                    b.count, b.memory.pss, b.memory.uss);
        if (b.memory.pss > 0) std::printf("   %.2fx", a.memory.pss / b.memory.pss);
        std::printf("\n");
      }
      std::printf("    %-17s     %7.1f (%7.1f)       %7.1f (%7.1f)   %.2fx (target <= 1.3x)   USS %.2fx\n",
                  "whole tree", ours.total.pss, ours.total.uss, peer.total.pss, peer.total.uss,
                  peer.total.pss > 0 ? ours.total.pss / peer.total.pss : 0.0,
                  peer.total.uss > 0 ? ours.total.uss / peer.total.uss : 0.0);
      std::printf(
          "    other chromium processes on the machine %d / %d;   our process's shared libraries %d"
          " (PSS %5.1f, USS %5.1f)\n",
          ours.others, peer.others, own_libraries.count, own_libraries.memory.pss, own_libraries.memory.uss);
      runs[tabs] = {ours, peer};
    }
    for (const auto& [tabs, pair] : runs)
      std::printf("  %2d tabs  ours %8.1f   chromium %8.1f   ratio %.2fx (target <= 1.3x)\n", tabs,
                  pair.first.total.pss, pair.second.total.pss,
                  pair.second.total.pss > 0 ? pair.first.total.pss / pair.second.total.pss : 0.0);
  }
  if (only.empty() || only == "keys") {
    // One browser on the screen at a time, rounds alternating.
    XScreenProbe screen;
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds && screen.d; ++r) {
      kelvarin::testing::TempDir dir("kelvarin-bench-app"), peer("kelvarin-bench-chromium");
      Child c = spawn({self, "--child", "keys", server.base_url() + "/keys"}, dir.path().string());
      if (read_line(c).starts_with("ready"))
        for (double t : type_keys(screen, 20)) ours.push_back(t);
      unsigned long long whole = 0, part = 0, nothing = 0;
      if (std::sscanf(last_presents(c).c_str(), "presents %llu %llu %llu", &whole, &part, &nothing) == 3)
        std::printf("  round %d, our frames while typing: %llu presented whole, %llu in part, %llu not at all\n", r + 1,
                    whole, part, nothing);
      finish(c);
      std::vector<std::string> args = {"/usr/lib/chromium/chromium",
                                       "--disable-gpu",
                                       "--no-first-run",
                                       "--no-default-browser-check",
                                       "--test-type",
                                       "--ozone-platform=x11",
                                       "--user-data-dir=" + peer.path().string(),
                                       "--window-position=0,0",
                                       "--window-size=1280,900",
                                       server.base_url() + "/keys"};
      if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
      Child p = spawn(args, "");
      for (double t : type_keys(screen, 20)) theirs.push_back(t);
      finish(p);
    }
    const double a = median(ours), b = median(theirs);
    std::printf("key to paint, median of %zu and %zu keys (ms)\n", ours.size(), theirs.size());
    std::printf("  ours %7.1f (p90 %7.1f)   chromium %7.1f (p90 %7.1f)   ratio %.2f (target <= 2)\n", a,
                ours.empty() ? -1.0 : [&] { auto v = ours; std::sort(v.begin(), v.end()); return v[v.size() * 9 / 10]; }(),
                b, theirs.empty() ? -1.0 : [&] { auto v = theirs; std::sort(v.begin(), v.end()); return v[v.size() * 9 / 10]; }(),
                b > 0 ? a / b : 0.0);
  }
  if (only == "typing") {
    // A burst typed faster than frames come, timed from its last key. One
    // browser on the screen at a time: ours, then chromium, in one run.
    constexpr int kLetters = 26;
    XScreenProbe screen;
    std::vector<double> ours_address, ours_page, their_address, their_page;
    if (screen.d) {
      kelvarin::testing::TempDir dir("kelvarin-bench-app"), peer("kelvarin-bench-chromium");
      Child c = spawn({self, "--child", "typing", server.base_url() + "/keys"}, dir.path().string());
      if (read_line(c).starts_with("ready")) std::tie(ours_address, ours_page) = type_bursts(screen, rounds, kLetters);
      finish(c);
      // Names resolve to nothing: what is typed into its address bar would
      // otherwise go to the real sites for suggestions.
      std::vector<std::string> args = {"/usr/lib/chromium/chromium",
                                       "--disable-gpu",
                                       "--no-first-run",
                                       "--no-default-browser-check",
                                       "--test-type",
                                       "--ozone-platform=x11",
                                       "--disable-background-networking",
                                       "--disable-component-update",
                                       "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                                       "--user-data-dir=" + peer.path().string(),
                                       "--window-position=0,0",
                                       "--window-size=1280,900",
                                       server.base_url() + "/keys"};
      if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
      Child p = spawn(args, "");
      std::tie(their_address, their_page) = type_bursts(screen, rounds, kLetters);
      finish(p);
    }
    std::printf("typing %d letters 5-10 ms apart, last key to last glyph on the screen, median of rounds (ms)\n",
                kLetters);
    for (const auto& [name, ours, theirs] :
         {std::tuple{"address field", ours_address, their_address}, std::tuple{"page field", ours_page, their_page}}) {
      const double a = median(ours), b = median(theirs);
      std::printf("  %-13s ours %7.1f (%zu)   chromium %7.1f (%zu)   ratio %.2fx (target <= 1.5x)\n", name, a,
                  ours.size(), b, theirs.size(), b > 0 && a >= 0 ? a / b : 0.0);
    }
  }
  return 0;
}
