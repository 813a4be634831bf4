// A screen reader's view of a real window: the test starts an accessibility
// bus inside a session bus of its own, starts the demo program on the window
// shell, and reads, presses and tabs through its controls with libatspi and
// synthetic keys, as an assistive tool does.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output, when piped
};

// Starts a program; `drop` names environment variables it must not see.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& drop, bool pipe_out) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    bool dropped = false;
    for (const auto& name : drop)
      if (kv.starts_with(name + "=")) dropped = true;
    if (!dropped) env_text.emplace_back(kv);
  }
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (pipe_out) {
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  }
  Child c;
  if (posix_spawn(&c.pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_out) {
    close(fds[1]);
    c.out = fds[0];
    fcntl(c.out, F_SETFL, O_NONBLOCK);
  }
  return c;
}

// Reads what the child printed until `line` shows up or time runs out.
bool wait_for_line(const Child& c, std::string& seen, std::string_view line, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    char buf[512];
    ssize_t n = read(c.out, buf, sizeof buf);
    if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    if (seen.find(std::string(line) + "\n") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

struct Seen {
  std::string role, name, parent;
  bool focused = false, checked = false, selected = false, enabled = false, editable = false;
  int n_actions = 0;
  std::string action;
  int x = 0, y = 0, w = 0, h = 0;
  std::string text;
  int caret = -1;
};

std::string text_of(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// Reads the whole tree below `obj` (what the client cached of it is
// dropped first, so every answer comes from the program).
void read_tree(AtspiAccessible* obj, const std::string& parent, std::vector<Seen>& out) {
  atspi_accessible_clear_cache(obj);
  Seen s;
  s.role = text_of(atspi_accessible_get_role_name(obj, nullptr));
  s.name = text_of(atspi_accessible_get_name(obj, nullptr));
  s.parent = parent;
  if (AtspiStateSet* set = atspi_accessible_get_state_set(obj)) {
    s.focused = atspi_state_set_contains(set, ATSPI_STATE_FOCUSED);
    s.checked = atspi_state_set_contains(set, ATSPI_STATE_CHECKED);
    s.selected = atspi_state_set_contains(set, ATSPI_STATE_SELECTED);
    s.enabled = atspi_state_set_contains(set, ATSPI_STATE_ENABLED);
    s.editable = atspi_state_set_contains(set, ATSPI_STATE_EDITABLE);
    g_object_unref(set);
  }
  if (AtspiAction* action = atspi_accessible_get_action_iface(obj)) {
    s.n_actions = atspi_action_get_n_actions(action, nullptr);
    if (s.n_actions > 0) s.action = text_of(atspi_action_get_action_name(action, 0, nullptr));
    g_object_unref(action);
  }
  if (AtspiComponent* component = atspi_accessible_get_component_iface(obj)) {
    if (AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_WINDOW, nullptr)) {
      s.x = r->x, s.y = r->y, s.w = r->width, s.h = r->height;
      g_free(r);
    }
    g_object_unref(component);
  }
  if (AtspiText* text = atspi_accessible_get_text_iface(obj)) {
    s.text = text_of(atspi_text_get_text(text, 0, -1, nullptr));
    s.caret = atspi_text_get_caret_offset(text, nullptr);
    g_object_unref(text);
  }
  out.push_back(s);
  const gint n = atspi_accessible_get_child_count(obj, nullptr);
  for (gint i = 0; i < n; ++i) {
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(obj, i, nullptr)) {
      read_tree(child, s.name, out);
      g_object_unref(child);
    }
  }
}

const Seen* find(const std::vector<Seen>& tree, std::string_view role, std::string_view name) {
  for (const auto& s : tree)
    if (s.role == role && s.name == name) return &s;
  return nullptr;
}

// The first object below `obj` with the role and name (a new reference).
AtspiAccessible* find_object(AtspiAccessible* obj, std::string_view role, std::string_view name) {
  atspi_accessible_clear_cache(obj);
  if (text_of(atspi_accessible_get_role_name(obj, nullptr)) == role &&
      text_of(atspi_accessible_get_name(obj, nullptr)) == name)
    return ATSPI_ACCESSIBLE(g_object_ref(obj));
  const gint n = atspi_accessible_get_child_count(obj, nullptr);
  for (gint i = 0; i < n; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(obj, i, nullptr);
    if (!child) continue;
    AtspiAccessible* hit = find_object(child, role, name);
    g_object_unref(child);
    if (hit) return hit;
  }
  return nullptr;
}

bool press(AtspiAccessible* app, std::string_view role, std::string_view name) {
  AtspiAccessible* obj = find_object(app, role, name);
  if (!obj) return false;
  AtspiAction* action = atspi_accessible_get_action_iface(obj);
  bool done = action && atspi_action_do_action(action, 0, nullptr);
  if (action) g_object_unref(action);
  g_object_unref(obj);
  return done;
}

// The pause between press and release is ours: a delay given to XTest
// puts our connection to sleep in the server, and Xvfb can leave the
// requests after it unread until the next ones come (the key showed up
// only with the next key's press).
void send_key(Display* x, KeySym key, bool shift) {
  const KeyCode code = XKeysymToKeycode(x, key), shift_code = XKeysymToKeycode(x, XK_Shift_L);
  auto pause = [x] {
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  if (shift) XTestFakeKeyEvent(x, shift_code, 1, 0);
  XTestFakeKeyEvent(x, code, 1, 0);
  pause();
  XTestFakeKeyEvent(x, code, 0, 0);
  if (shift) XTestFakeKeyEvent(x, shift_code, 0, 0);
  XSync(x, False);
}

std::string focused_name(AtspiAccessible* app) {
  std::vector<Seen> tree;
  atspi_accessible_clear_cache(app);
  read_tree(app, "", tree);
  std::string name;
  int count = 0;
  for (const auto& s : tree)
    if (s.focused) {
      name = s.name;
      ++count;
    }
  return count == 1 ? name : count == 0 ? "" : "(several)";
}

// The client half, inside its own session bus.
void read_the_demo_through_the_bus() {
  const char* launcher = nullptr;
  for (const char* p : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"})
    if (std::filesystem::exists(p)) launcher = p;
  ASSERT_NE(launcher, nullptr) << "at-spi-bus-launcher is missing (install at-spi2-core)";
  // Without DISPLAY the launcher leaves the X server's root window alone,
  // which other tests on the same server share.
  Child bus = spawn({launcher, "--launch-immediately"}, {"DISPLAY"}, false);
  ASSERT_GT(bus.pid, 0);
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(eventually([&] { return name_has_owner(session, "org.a11y.Bus"); }));

  Child demo = spawn({KELVARIN_A11Y_DEMO}, {}, true);
  ASSERT_GT(demo.pid, 0);
  std::string said;
  ASSERT_TRUE(wait_for_line(demo, said, "ready", std::chrono::seconds(30))) << said;

  ASSERT_EQ(atspi_init(), 0);
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* app = nullptr;
  ASSERT_TRUE(eventually([&] {
    const gint n = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < n && !app; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(desktop, i, nullptr);
      if (child && atspi_accessible_get_process_id(child, nullptr) == static_cast<guint>(demo.pid))
        app = child;
      else if (child)
        g_object_unref(child);
    }
    return app != nullptr;
  }));

  // Roles, names and states as drawn.
  std::vector<Seen> tree;
  read_tree(app, "", tree);
  EXPECT_EQ(tree[0].role, "application");
  EXPECT_EQ(tree[0].name, "Kelvarin");
  const Seen* frame = find(tree, "frame", "Kelvarin Browser");
  ASSERT_NE(frame, nullptr);
  for (const char* name : {"Minimize window", "Maximize window", "Close window"}) {
    SCOPED_TRACE(name);
    const Seen* button = find(tree, "push button", name);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->parent, "Title bar");
    EXPECT_TRUE(button->enabled);
    EXPECT_EQ(button->n_actions, 1);
    EXPECT_EQ(button->action, "click");
    EXPECT_EQ(button->w, 32);
    EXPECT_EQ(button->h, 32);
    EXPECT_GE(button->x, 0);
    EXPECT_LT(button->x + button->w, 900);
  }
  const Seen* tab = find(tree, "page tab", "Example Domain");
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(tab->selected);
  const Seen* entry = find(tree, "entry", "Address");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->editable);
  EXPECT_EQ(entry->text, "https://example.org/");
  const Seen* button = find(tree, "push button", "Close window");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->caret, -1);  // only entries carry text
  const Seen* row = find(tree, "check box", "Dark appearance");
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->checked);
  const Seen* page = find(tree, "document web", "Example Domain");
  ASSERT_NE(page, nullptr);
  EXPECT_GT(page->h, 300);
  EXPECT_EQ(page->parent, "Kelvarin Browser");

  // A press through the action interface acts as a click: the program sees
  // it, the button becomes "Restore window", and the old one leaves the tree.
  ASSERT_TRUE(press(app, "push button", "Maximize window"));
  EXPECT_TRUE(wait_for_line(demo, said, "pressed Maximize window", std::chrono::seconds(10))) << said;
  EXPECT_TRUE(eventually([&] {
    tree.clear();
    read_tree(app, "", tree);
    return find(tree, "push button", "Restore window") && !find(tree, "push button", "Maximize window");
  }));
  ASSERT_TRUE(press(app, "check box", "Dark appearance"));
  EXPECT_TRUE(eventually([&] {
    tree.clear();
    read_tree(app, "", tree);
    const Seen* r = find(tree, "check box", "Dark appearance");
    return r && r->checked;
  }));

  // The focused object follows the keyboard: Tab moves it to the next
  // control in drawing order, around the end and back to the start, and
  // Shift+Tab moves it back.
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  const std::vector<std::string> order = {"Example Domain", "Minimize window", "Restore window",
                                          "Close window",   "Address",         "Dark appearance"};
  std::string now = focused_name(app);
  auto at = std::find(order.begin(), order.end(), now);
  std::size_t index = at == order.end() ? order.size() - 1 : static_cast<std::size_t>(at - order.begin());
  for (std::size_t i = 0; i <= order.size(); ++i) {
    index = (index + 1) % order.size();
    send_key(x, XK_Tab, false);
    EXPECT_TRUE(eventually([&] { return (now = focused_name(app)) == order[index]; }))
        << "Tab " << i + 1 << ": the focus is on '" << now << "', not on '" << order[index] << "'";
    if (order[index] == "Address" && i < order.size() - 1) {  // once, not after the wrap
      // Typing into the focused entry changes the text the reader reads.
      send_key(x, XK_k, false);
      EXPECT_TRUE(eventually([&] {
        tree.clear();
        read_tree(app, "", tree);
        const Seen* e = find(tree, "entry", "Address");
        return e && e->text != "https://example.org/" && e->text.find('k') != std::string::npos && e->caret > 0;
      })) << "typing into the address field did not show";
    }
  }
  index = (index + order.size() - 1) % order.size();
  send_key(x, XK_Tab, true);
  EXPECT_TRUE(eventually([&] { return (now = focused_name(app)) == order[index]; }))
      << "Shift+Tab: the focus is on '" << now << "', not on '" << order[index] << "'";
  XCloseDisplay(x);

  // An assistive tool can also put the focus on a control itself.
  {
    AtspiAccessible* obj = find_object(app, "push button", "Minimize window");
    ASSERT_NE(obj, nullptr);
    AtspiComponent* component = atspi_accessible_get_component_iface(obj);
    ASSERT_NE(component, nullptr);
    EXPECT_TRUE(atspi_component_grab_focus(component, nullptr));
    EXPECT_TRUE(eventually([&] { return (now = focused_name(app)) == "Minimize window"; })) << now;
    g_object_unref(component);
    g_object_unref(obj);
  }

  // "Close window" ends the program as a click would.
  ASSERT_TRUE(press(app, "push button", "Close window"));
  int status = -1;
  EXPECT_TRUE(eventually([&] { return waitpid(demo.pid, &status, WNOHANG) == demo.pid; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  g_object_unref(app);
  g_object_unref(desktop);
  atspi_exit();
  if (waitpid(demo.pid, &status, WNOHANG) == 0) {
    kill(demo.pid, SIGKILL);
    waitpid(demo.pid, &status, 0);
  }
  close(demo.out);
  kill(bus.pid, SIGTERM);
  waitpid(bus.pid, &status, 0);
  g_object_unref(session);
}

// Runs itself again inside `dbus-run-session`, which gives the run a session
// bus of its own and ends it (and what it started) afterwards, on an X
// server of its own: other screen tests sharing a server would take the
// keyboard from the demo window.
TEST(AccessibilityBus, AScreenReaderReadsPressesAndTabsThroughTheWindow) {
  if (std::getenv("KELVARIN_A11Y_SESSION")) {
    read_the_demo_through_the_bus();
    return;
  }
  if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is missing (install xvfb)";
  ASSERT_EQ(system("command -v dbus-run-session >/dev/null"), 0) << "dbus-run-session is missing (install dbus)";
  int display_pipe[2];
  ASSERT_EQ(pipe(display_pipe), 0);
  fcntl(display_pipe[0], F_SETFD, FD_CLOEXEC);
  Child x = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-screen", "0", "1280x800x24",
                   "-nolisten", "tcp"},
                  {}, false);
  close(display_pipe[1]);
  ASSERT_GT(x.pid, 0);
  std::string number;
  char c;
  while (read(display_pipe[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(display_pipe[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // The accessibility bus's socket goes under the runtime folder, named by
  // the display it serves; ours is launched without one, so a folder of
  // its own keeps it apart from every other run's bus.
  std::string runtime = (std::filesystem::temp_directory_path() / "kelvarin-a11y-XXXXXX").string();
  ASSERT_NE(mkdtemp(runtime.data()), nullptr);
  Child run = spawn({"/usr/bin/env", "KELVARIN_A11Y_SESSION=1", "DISPLAY=:" + number, "XDG_RUNTIME_DIR=" + runtime,
                     "dbus-run-session", "--", self,
                     "--gtest_filter=AccessibilityBus.AScreenReaderReadsPressesAndTabsThroughTheWindow"},
                    {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"}, false);
  int status = -1;
  if (run.pid > 0) waitpid(run.pid, &status, 0);
  kill(x.pid, SIGTERM);
  int x_status;
  waitpid(x.pid, &x_status, 0);
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);
  ASSERT_GT(run.pid, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run inside the session bus failed: " << status;
}

}  // namespace
