// The private display Chromium paints on: only its own cookie gets in, it
// keeps no TCP port, and nothing of it is left after it stops (or, after a
// killed run, after the next start); the window
// pictures taken from it outlive the windows they watch, a paused window is
// marked hidden and off the screen for as long as it stays paused, a
// picture is the frames' own image lent until let go, and the screen is
// only as large as our windows can need and offers no GL.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "chromium_display.h"
#include "chromium_window_frames.h"
#include "kelvarin/testing/chromium.h"

// Xlib last: its macros stay out of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kelvarin::cef::chromium {
namespace {

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// A client of the private display other than the frames' own, as another
// program on it would be.
Display* open_as_another_client(const PrivateDisplay& display) {
  std::string name = "MIT-MAGIC-COOKIE-1";
  XSetAuthorization(name.data(), static_cast<int>(name.size()), const_cast<char*>(display.cookie.data()),
                    static_cast<int>(display.cookie.size()));
  Display* other = XOpenDisplay(display.name.c_str());
  XSetAuthorization(nullptr, 0, nullptr, 0);
  return other;
}

TEST(PrivateDisplay, AdmitsOnlyItsOwnCookieKeepsNoPortAndLeavesNothing) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  std::string why;
  auto display = start_private_display(640, 480, why);
  ASSERT_TRUE(display) << why;
  ASSERT_EQ(display->name.rfind(':', 0), 0u);
  EXPECT_EQ(display->cookie.size(), 16u);
  ASSERT_TRUE(display->folder);
  EXPECT_EQ(mode_of(display->folder->path()), 0700u);
  EXPECT_EQ(mode_of(display->auth_file), 0600u);

  auto frames = WindowFrames::open(display->name, display->cookie, why);
  EXPECT_NE(frames, nullptr) << why;
  std::string other = display->cookie;
  other[0] = static_cast<char>(other[0] ^ 0x5a);
  struct Case {
    const char* what;
    std::string cookie;
  };
  for (const Case& c : {Case{"another cookie", other}, Case{"no cookie", ""}}) {
    std::string refused;
    EXPECT_EQ(WindowFrames::open(display->name, c.cookie, refused), nullptr) << c.what;
    EXPECT_NE(refused.find("could not be opened"), std::string::npos) << c.what;
  }
  const int number = std::stoi(display->name.substr(1));
  EXPECT_FALSE(kelvarin::testing::loopback_listens(static_cast<uint16_t>(6000 + number))) << "no TCP listener";
  // Chromium draws there in software: a GL extension would only load Mesa
  // into the server for nobody.
  if (Display* other = open_as_another_client(*display)) {
    int opcode = 0, event = 0, error = 0;
    EXPECT_FALSE(XQueryExtension(other, "GLX", &opcode, &event, &error)) << "no GL on the private display";
    XCloseDisplay(other);
  } else {
    ADD_FAILURE() << "its own cookie opens the display";
  }

  frames.reset();
  const pid_t server = display->server;
  const std::filesystem::path folder = display->folder->path();
  stop_private_display(*display);
  EXPECT_NE(::kill(server, 0), 0) << "the server is gone";
  EXPECT_FALSE(std::filesystem::exists(folder)) << "and its cookie with it";
}

// A run killed while its display is up leaves the display's cookie behind
// (the server follows the run, but nobody removes its folder): it lives
// with the other state a killed run leaves in memory, and the next start's
// sweep takes it, while a display still running keeps its own.
TEST(PrivateDisplay, ACookieAKilledRunLeftIsSweptAtTheNextStart) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  char pattern[] = "/tmp/kv-display-run-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path run = pattern;
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = old_runtime ? std::optional<std::string>(old_runtime) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);

  int told[2];
  ASSERT_EQ(::pipe(told), 0);
  const pid_t killed_run = ::fork();
  ASSERT_GE(killed_run, 0);
  if (killed_run == 0) {
    ::close(told[0]);
    std::string why;
    auto display = start_private_display(640, 480, why);
    const std::string said = display ? display->auth_file + "\n" : "\n";
    [[maybe_unused]] auto n = ::write(told[1], said.data(), said.size());
    for (;;) ::pause();
  }
  ::close(told[1]);
  std::string cookie_file;
  char c;
  while (::read(told[0], &c, 1) == 1 && c != '\n') cookie_file.push_back(c);
  ::close(told[0]);
  ::kill(killed_run, SIGKILL);
  ::waitpid(killed_run, nullptr, 0);

  std::string why;
  auto running = start_private_display(640, 480, why);
  ASSERT_TRUE(running) << why;
  if (!cookie_file.empty()) {
    ASSERT_TRUE(std::filesystem::exists(cookie_file)) << "the killed run left its cookie";
    sweep_private_folders(private_folder_parent());
  }
  EXPECT_FALSE(cookie_file.empty()) << "the killed run's display started";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(cookie_file).parent_path()))
      << "the killed run's cookie stayed after the next start: " << cookie_file;
  EXPECT_TRUE(std::filesystem::exists(running->auth_file)) << "a running display lost its cookie";
  EXPECT_EQ(std::filesystem::path(running->auth_file).parent_path().parent_path(), run);
  stop_private_display(*running);

  if (saved)
    ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(run);
  if (!cookie_file.empty()) std::filesystem::remove_all(std::filesystem::path(cookie_file).parent_path());
}

// A private display with a client of its own, as Chromium would be on it.
class WindowFramesOnPrivateDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    display = start_private_display(640, 480, why);
    ASSERT_TRUE(display) << why;
    other = open_as_another_client(*display);
    ASSERT_NE(other, nullptr);
  }
  void TearDown() override {
    if (other) XCloseDisplay(other);
    if (display) stop_private_display(*display);
  }
  bool map_state_becomes(Window window, int want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(other, window, &a) && a.map_state == want) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::string why;
  std::optional<PrivateDisplay> display;
  Display* other = nullptr;
};

// Chromium's windows go when it dies, often just as the back end lets go
// of its own view of them: an error for a window already gone must not end
// the program.
TEST_F(WindowFramesOnPrivateDisplay, WindowsGoneAsTheFramesCloseEndNothing) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    auto frames = WindowFrames::open(display->name, display->cookie, why);
    ASSERT_NE(frames, nullptr) << why;
    Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 1, 0, 100, 50, 0, 0, 0xff0000);
    XMapWindow(other, window);
    XSync(other, False);
    std::mutex mu;
    std::condition_variable seen;
    int pictures = 0;
    frames->watch(1, 0, 100, 50, [&](WindowPicture&&) {
      std::lock_guard lock(mu);
      ++pictures;
      seen.notify_all();
    });
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(seen.wait_for(lock, std::chrono::seconds(10), [&] { return pictures > 0; }));
    }
    XDestroyWindow(other, window);
    XFlush(other);
    frames.reset();
  }
}

std::vector<Atom> wm_states(Display* d, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    out.assign(atoms, atoms + count);
    XFree(data);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Chromium takes a window marked hidden for a minimised one and its page for
// a background tab. Pausing marks the window, resuming takes the mark off;
// a state the window had of its own stays through both, and a mark written
// over while paused is put back.
TEST_F(WindowFramesOnPrivateDisplay, PausedWindowIsMarkedHiddenAndKeepsItsOtherStates) {
  const Atom above = XInternAtom(other, "_NET_WM_STATE_ABOVE", False);
  const Atom hidden = XInternAtom(other, "_NET_WM_STATE_HIDDEN", False);
  Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 7, 0, 100, 50, 0, 0, 0x00ff00);
  XChangeProperty(other, window, XInternAtom(other, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&above), 1);
  XMapWindow(other, window);
  XSync(other, False);
  {
    auto frames = WindowFrames::open(display->name, display->cookie, why);
    ASSERT_NE(frames, nullptr) << why;
    frames->watch(7, 0, 100, 50, [](WindowPicture&&) {});
    auto states_become = [&](std::vector<Atom> want) {
      std::sort(want.begin(), want.end());
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (wm_states(other, window) != want) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return true;
    };
    frames->pause(7, true);
    EXPECT_TRUE(states_become({above, hidden})) << "paused: marked hidden";
    frames->pause(7, false);
    EXPECT_TRUE(states_become({above})) << "shown again: the mark is off, the other state stays";
    frames->pause(7, true);
    EXPECT_TRUE(states_become({above, hidden})) << "paused again";
    // The window's own client writes its states over the mark: it comes back.
    XChangeProperty(other, window, XInternAtom(other, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&above), 1);
    XSync(other, False);
    EXPECT_TRUE(states_become({above, hidden})) << "written over while paused";
  }
  XDestroyWindow(other, window);
}

// Off the screen, the server drops a window's picture storage: a paused
// window is unmapped, and shown again it is back and copied anew.
TEST_F(WindowFramesOnPrivateDisplay, PausedWindowIsOffTheScreenUntilShownAgain) {
  Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 9, 0, 100, 50, 0, 0, 0x0000ff);
  XMapWindow(other, window);
  XSync(other, False);
  {
    auto frames = WindowFrames::open(display->name, display->cookie, why);
    ASSERT_NE(frames, nullptr) << why;
    std::mutex mu;
    std::condition_variable seen;
    int pictures = 0;
    frames->watch(9, 0, 100, 50, [&](WindowPicture&& picture) {
      std::lock_guard lock(mu);
      if (picture.width == 100 && picture.height == 50) ++pictures;
      seen.notify_all();
    });
    auto pictures_above = [&](int n) {
      std::unique_lock lock(mu);
      return seen.wait_for(lock, std::chrono::seconds(10), [&] { return pictures > n; });
    };
    ASSERT_TRUE(pictures_above(0));
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      frames->pause(9, true);
      EXPECT_TRUE(map_state_becomes(window, IsUnmapped)) << "paused: off the screen";
      int before;
      {
        std::lock_guard lock(mu);
        before = pictures;
      }
      frames->pause(9, false);
      EXPECT_TRUE(map_state_becomes(window, IsViewable)) << "shown again";
      EXPECT_TRUE(pictures_above(before)) << "and copied once more";
    }
  }
  XDestroyWindow(other, window);
}

// A picture is the frames' own image, lent: a change of the window is never
// copied over a held picture; it comes in a second image, and while both
// are held it waits for one of them to be let go. A held picture stays
// readable after the window was paused and the frames closed.
TEST_F(WindowFramesOnPrivateDisplay, AHeldPictureIsNeverWrittenAndTheChangeComesOnceLetGo) {
  // Column 1 is the window under test; column 300 is changed right after
  // it, so its new picture says the frames have seen both changes.
  Window watched = XCreateSimpleWindow(other, DefaultRootWindow(other), 1, 0, 100, 50, 0, 0, 0xff0000);
  Window witness = XCreateSimpleWindow(other, DefaultRootWindow(other), 300, 0, 100, 50, 0, 0, 0xff0000);
  XMapWindow(other, watched);
  XMapWindow(other, witness);
  XSync(other, False);
  auto recolour = [&](Window w, unsigned long rgb) {
    XSetWindowBackground(other, w, rgb);
    XClearWindow(other, w);
    XSync(other, False);
  };
  // BGRA as lent; the undefined fourth byte comes opaque.
  auto colour_of = [](const WindowPicture& p) {
    const uint8_t* q = p.pixels.get() + (static_cast<size_t>(25) * p.width + 50) * 4;
    return std::array<int, 4>{q[0], q[1], q[2], q[3]};
  };
  const std::array<int, 4> red{0, 0, 255, 255}, green{0, 255, 0, 255};
  std::mutex mu;
  std::condition_variable seen;
  std::map<int, std::deque<WindowPicture>> got;
  auto next = [&](int column) -> std::optional<WindowPicture> {
    std::unique_lock lock(mu);
    if (!seen.wait_for(lock, std::chrono::seconds(10), [&] { return !got[column].empty(); })) return std::nullopt;
    WindowPicture p = std::move(got[column].front());
    got[column].pop_front();
    return p;
  };
  auto frames = WindowFrames::open(display->name, display->cookie, why);
  ASSERT_NE(frames, nullptr) << why;
  for (int column : {1, 300})
    frames->watch(column, 0, 100, 50, [&, column](WindowPicture&& p) {
      std::lock_guard lock(mu);
      got[column].push_back(std::move(p));
      seen.notify_all();
    });
  std::optional<WindowPicture> first = next(1);
  ASSERT_TRUE(first);
  ASSERT_TRUE(next(300)) << "the witness's first picture, let go at once";
  ASSERT_EQ(colour_of(*first), red);
  // Both windows take a colour; the witness's picture of it says the
  // watched window's change has been seen too.
  auto change_both = [&](unsigned long rgb, const std::array<int, 4>& bgra) {
    recolour(watched, rgb);
    recolour(witness, rgb);
    for (;;) {
      std::optional<WindowPicture> w = next(300);
      if (!w) return false;
      if (colour_of(*w) == bgra) return true;
    }
  };
  // The next picture of the watched window in `bgra`; older ones are let go.
  auto next_in = [&](const std::array<int, 4>& bgra) -> std::optional<WindowPicture> {
    for (;;) {
      std::optional<WindowPicture> p = next(1);
      if (!p || colour_of(*p) == bgra) return p;
    }
  };

  // Held while the window changes: the change comes in a picture of its own.
  ASSERT_TRUE(change_both(0x00ff00, green));
  std::optional<WindowPicture> second = next_in(green);
  ASSERT_TRUE(second) << "a change is copied while the picture before is still held";
  EXPECT_EQ(colour_of(*first), red) << "nothing copied over the held picture";

  // Both held: a further change waits, and neither picture is written.
  const std::array<int, 4> blue{255, 0, 0, 255};
  ASSERT_TRUE(change_both(0x0000ff, blue));
  EXPECT_EQ(colour_of(*first), red);
  EXPECT_EQ(colour_of(*second), green);
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(got[1].empty()) << "no picture of the window while both are held";
  }

  first.reset();
  std::optional<WindowPicture> after = next_in(blue);
  ASSERT_TRUE(after) << "one let go, the change comes";
  EXPECT_TRUE(after->changed.whole || (after->changed.x0 <= 50 && after->changed.x1 > 50)) << "and says so";
  EXPECT_EQ(colour_of(*second), green) << "the one still held is not written";
  second.reset();

  // Its image goes with the pause and the frames with the reset: the
  // picture still held keeps its pixels until let go.
  frames->pause(1, true);
  ASSERT_TRUE(map_state_becomes(watched, IsUnmapped)) << "paused: off the screen, its image dropped";
  frames->forget(300);
  frames.reset();
  got.clear();
  EXPECT_EQ(colour_of(*after), blue);
  after.reset();

  XDestroyWindow(other, watched);
  XDestroyWindow(other, witness);
}

// Only the rows a change covers are copied into an image, and each of the
// two images missed what changed while the other was filled: a picture
// must still show the whole window as it is, every band changed so far.
TEST_F(WindowFramesOnPrivateDisplay, APictureOfABandChangedShowsTheWholeWindowInEitherImage) {
  // Column 11 is the window under test; column 300 is changed right after
  // it, so its new picture says the frames have seen both changes.
  Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 11, 0, 100, 60, 0, 0, 0xff0000);
  Window witness = XCreateSimpleWindow(other, DefaultRootWindow(other), 300, 0, 100, 60, 0, 0, 0xff0000);
  XMapWindow(other, window);
  XMapWindow(other, witness);
  XSync(other, False);
  GC gc = XCreateGC(other, window, 0, nullptr);
  std::mutex mu;
  std::condition_variable seen;
  std::map<int, std::deque<WindowPicture>> got;
  auto frames = WindowFrames::open(display->name, display->cookie, why);
  ASSERT_NE(frames, nullptr) << why;
  for (int column : {11, 300})
    frames->watch(column, 0, 100, 60, [&, column](WindowPicture&& p) {
      std::lock_guard lock(mu);
      got[column].push_back(std::move(p));
      seen.notify_all();
    });
  // BGRA at the window's middle column; the fourth byte comes opaque.
  auto at_row = [](const WindowPicture& p, int row) {
    const uint8_t* q = p.pixels.get() + (static_cast<size_t>(row) * p.width + 50) * 4;
    return std::array<int, 4>{q[0], q[1], q[2], q[3]};
  };
  // The next picture of `column` with `row` in `bgra`; older ones are let go.
  auto next_with = [&](int column, int row, const std::array<int, 4>& bgra) -> std::optional<WindowPicture> {
    std::unique_lock lock(mu);
    for (;;) {
      if (!seen.wait_for(lock, std::chrono::seconds(10), [&] { return !got[column].empty(); })) return std::nullopt;
      WindowPicture p = std::move(got[column].front());
      got[column].pop_front();
      if (at_row(p, row) == bgra) return p;
    }
  };
  auto fill = [&](Window w, int row, unsigned long rgb) {
    XSetForeground(other, gc, rgb);
    XFillRectangle(other, w, gc, 0, row, 100, 10);
    XSync(other, False);
  };
  const std::array<int, 4> red{0, 0, 255, 255}, green{0, 255, 0, 255}, blue{255, 0, 0, 255}, white{255, 255, 255, 255};
  struct Band {
    int row;
    unsigned long rgb;
    std::array<int, 4> bgra;
  };
  // Rows 0-9, 20-29 and 40-49 take a colour in turn; rows 55-59 stay red.
  const Band bands[] = {
      {20, 0x00ff00, green}, {40, 0x0000ff, blue}, {0, 0xffffff, white}, {20, 0x0000ff, blue}, {40, 0xffffff, white}};
  std::map<int, std::array<int, 4>> window_now{{5, red}, {25, red}, {45, red}, {57, red}};
  auto check = [&](const WindowPicture& p, int band_row) {
    for (const auto& [row, bgra] : window_now)
      EXPECT_EQ(at_row(p, row), bgra) << "row " << row << " after the band at " << band_row;
  };
  std::optional<WindowPicture> older = next_with(11, 57, red);
  ASSERT_TRUE(older) << "the first picture";
  ASSERT_TRUE(next_with(300, 57, red)) << "the witness's first picture, let go at once";
  // Both images held from here on: a change waits until the older picture
  // is let go and then goes into its image, which missed the change before.
  std::optional<WindowPicture> newer;
  int step = 0;
  for (const Band& band : bands) {
    fill(window, band.row, band.rgb);
    window_now[band.row + 5] = band.bgra;
    const Band& mark = bands[step++ % 2];
    fill(witness, 50, mark.rgb);
    ASSERT_TRUE(next_with(300, 55, mark.bgra)) << "the witness after the band at row " << band.row;
    if (newer) older = std::move(newer);  // the older one is let go here
    std::optional<WindowPicture> p = next_with(11, band.row + 5, band.bgra);
    ASSERT_TRUE(p) << "the band at row " << band.row;
    check(*p, band.row);
    newer = std::move(p);
  }
  older.reset();
  newer.reset();
  frames.reset();
  XFreeGC(other, gc);
  XDestroyWindow(other, window);
  XDestroyWindow(other, witness);
}

TEST(PrivateDisplay, ScreenIsAsLargeAsTheLargestMonitorNeedsAndNoLarger) {
  struct Case {
    std::vector<ScreenSize> monitors;
    int width, height;
  };
  const Case cases[] = {
      {{}, 4096, 2400},                            // no monitor known: the largest view
      {{{1920, 1080}}, 2176, 1320},                // room for the bars and the columns
      {{{1920, 1080}, {2560, 1440}}, 2816, 1680},  // the largest of several
      {{{1280, 1024}, {1080, 1920}}, 1536, 2160},  // a monitor stood on its side
      {{{3840, 2160}}, 4096, 2400},                // never beyond the largest view's need
      {{{320, 200}}, 640, 480},                    // nor below a usable screen
  };
  for (const Case& c : cases) {
    const ScreenSize s = private_screen_size(c.monitors);
    EXPECT_EQ(s.width, c.width) << c.monitors.size();
    EXPECT_EQ(s.height, c.height) << c.monitors.size();
  }
}

}  // namespace
}  // namespace kelvarin::cef::chromium
