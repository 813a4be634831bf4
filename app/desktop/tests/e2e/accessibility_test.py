#!/usr/bin/env python3
"""The real program read as a screen reader reads it: the test starts an X
server, a session bus and the accessibility bus of its own, starts the
program on a loopback page, and reads and drives its window through AT-SPI
(libatspi over GObject introspection) with real X keys (xdotool): the
window buttons, the tab and the page area named by the page's title, the
new-tab button pressed through the action interface, the focus following
Tab, and an address typed into the address bar and loaded with Enter.

Usage: accessibility_test.py KELVARIN_EXECUTABLE
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import atspi_support
from atspi_support import LAUNCHERS, SKIP, atspi, bus_is_up
from e2e_support import finish, history, offline_profile, pages_handler, serve, session_addresses, stop, wait_for

EXE = sys.argv[1]
INSIDE = "KELVARIN_A11Y_SESSION"  # set on the run inside the test's own buses
PAGES = {
    "/": "<html><head><title>Reader first page</title></head><body><p>First</p></body></html>",
    "/second": "<html><head><title>Reader second page</title></head><body><p>Second</p></body></html>",
}


def outside():
    """Starts an X server of the test's own (a shared one would let other
    screen tests take the keyboard) and runs this script again inside
    dbus-run-session, which ends the buses and what they started afterwards."""
    missing = [t for t in ("Xvfb", "dbus-run-session", "xdotool") if not shutil.which(t)]
    if missing or not any(os.path.exists(p) for p in LAUNCHERS):
        print("needs Xvfb, dbus-run-session, xdotool and at-spi-bus-launcher; missing:", missing or "the launcher")
        sys.exit(SKIP)
    read_end, write_end = os.pipe()
    x = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                         pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    try:
        if not number:
            print("FAIL: Xvfb did not start")
            sys.exit(1)
        env = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS")}
        env.update({INSIDE: "1", "DISPLAY": ":" + number})
        run = subprocess.run(["dbus-run-session", "--", sys.executable, *sys.argv], env=env, timeout=400)
        sys.exit(run.returncode)
    finally:
        x.terminate()
        x.wait(timeout=30)


class Reader(atspi_support.Reader):
    """The shared reader, with what this check asks of it besides."""

    def tabs(self):
        """The tab strip's tabs (the site panel has page tabs of its own)."""
        return [o for o, parent in self.objects()
                if o.get_role_name() == "page tab" and parent is not None and parent.get_name() == "Tabs"]

    def has(self, obj, state):
        return obj.get_state_set().contains(state)

    def focused(self):
        """The names of the objects in the focused state."""
        return [o.get_name() for o, _ in self.objects() if self.has(o, self.Atspi.StateType.FOCUSED)]

    def press(self, role, name):
        obj = self.one(role, name)
        if obj is None:
            raise AssertionError("no single %s named %r to press" % (role, name))
        if obj.get_n_actions() < 1 or not obj.do_action(0):
            raise AssertionError("the %s %r does not take a press" % (role, name))

    def parent_name(self, role, name):
        for o, parent in self.objects():
            if o.get_role_name() == role and o.get_name() == name:
                return parent.get_name() if parent is not None else None
        return None


def xdo(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True, timeout=30).stdout.strip()


def key(name):
    """A key pressed and let go as a hand does, not within one frame."""
    xdo("keydown", name)
    time.sleep(0.08)
    xdo("keyup", name)


def inside():
    Atspi = atspi()
    from gi.repository import GLib

    def until(condition, seconds, what):
        # An object can go between a count of children and the ask for one.
        return wait_for(condition, seconds, what, also=(GLib.Error,))
    launcher = next(p for p in LAUNCHERS if os.path.exists(p))
    bus = subprocess.Popen([launcher, "--launch-immediately"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           start_new_session=True)
    server, base = serve(pages_handler(PAGES))
    failures = []
    program = None
    with tempfile.TemporaryDirectory(prefix="kelvarin-reader-", ignore_cleanup_errors=True) as data_dir:
        env = dict(os.environ, KELVARIN_DATA_DIR=data_dir)
        report = os.path.join(data_dir, "report.json")
        said = open(os.path.join(data_dir, "program.log"), "w+")

        def log_tail():
            said.seek(0)
            return said.read()[-2000:]
        try:
            until(bus_is_up, 60, "the accessibility bus")
            offline_profile(EXE, env, data_dir, "Reader", onboarding_done=True)
            # The program writes its diagnostics report when it takes its
            # picture, which SIGUSR1 asks for once the steps below are done,
            # and then closes; its own wait is never reached.
            program = subprocess.Popen([EXE, "--profile", "Reader", "--url", base + "/",
                                        "--screenshot", os.path.join(data_dir, "end.png"),
                                        "--capture-delay-ms", "3600000", "--diagnostics", report],
                                       env=env, stdout=subprocess.DEVNULL, stderr=said,
                                       start_new_session=True)
            if Atspi.init() not in (0, 1):
                raise AssertionError("the AT-SPI client did not start")
            desktop = Atspi.get_desktop(0)

            def application():
                for i in range(desktop.get_child_count()):
                    child = desktop.get_child_at_index(i)
                    if child is not None and child.get_process_id() == program.pid:
                        return child
                return None
            reader = Reader(Atspi, until(application, 60, "the program on the accessibility bus"))
            until(lambda: base + "/" in history(data_dir, "Reader"), 60, "the first page's visit")

            # 1. The window buttons, the tab and the page area, as named.
            for name in ("Minimize window", "Maximize window", "Close window"):
                button = until(lambda: reader.one("push button", name), 30, "the button " + name)
                if not reader.has(button, Atspi.StateType.ENABLED) or button.get_n_actions() != 1:
                    failures.append("%r is not an enabled button that takes a press" % name)
                if reader.parent_name("push button", name) != "Title bar":
                    failures.append("%r is read in %r, not in the title bar" % (name, reader.parent_name("push button", name)))
            tab = until(lambda: reader.one("page tab", "Reader first page"), 30, "the tab named by its page")
            if not reader.has(tab, Atspi.StateType.SELECTED):
                failures.append("the only tab is not selected")
            until(lambda: reader.one("document web", "Reader first page"), 30, "the page area named by its page")

            # 2. The focused object follows Tab: each press moves it to one
            # other control, and a few presses visit several.
            window = until(lambda: xdo("search", "--onlyvisible", "--pid", str(program.pid)).split(), 30,
                              "the window")[0]
            xdo("windowfocus", "--sync", window)
            visited = []
            for press in range(4):
                before = reader.focused()
                xdo("key", "Tab")
                after = until(lambda: (lambda now: now if len(now) == 1 and now != before else None)(
                    reader.focused()), 10, "the focus to move on Tab %d (it was on %s)" % (press + 1, before))
                visited.append(after[0])
            if len(set(visited)) < 3:
                failures.append("four Tab presses visited only %s" % visited)

            # 3. The new-tab button pressed through AT-SPI opens a tab.
            reader.press("push button", "New tab")
            until(lambda: len(reader.tabs()) == 2, 60, "a second tab in the strip")
            until(lambda: len(session_addresses(data_dir, "Reader")) == 2, 60, "two tabs in the session")
            if [reader.has(t, Atspi.StateType.SELECTED) for t in reader.tabs()] != [False, True]:
                failures.append("the new tab is not the one selected")
            # Its home page is the page object again, holding the page's own search box.
            home = reader.tabs()[-1].get_name()
            until(lambda: reader.parent_name("entry", "Search with Kelvarin") == home, 15,
                  "the home page's search box inside the page object %r" % home)

            # 4. In it, find the address bar, type an address, press Enter.
            entry = until(lambda: reader.one("entry", "Address and search bar"), 60, "the address bar")
            if not entry.grab_focus():
                raise AssertionError("the address bar does not take the focus")
            until(lambda: reader.focused() == ["Address and search bar"], 60, "the focus on the address bar")
            key("ctrl+a")
            xdo("type", "--delay", "20", base + "/second")
            # The entry's object may be remade while the suggestion list opens.
            until(lambda: (lambda e: e is not None and e.get_text(0, -1) == base + "/second")(
                reader.one("entry", "Address and search bar")), 60, "the typed address in the entry's text")
            key("Return")
            until(lambda: base + "/second" in history(data_dir, "Reader"), 60, "the typed address's visit")
            until(lambda: reader.one("page tab", "Reader second page"), 30, "the tab named by the new page")
            until(lambda: reader.one("document web", "Reader second page"), 30, "the page area of the new page")
            if not reader.one("page tab", "Reader first page"):
                failures.append("the first page's tab left the tree")

            # 5. A third tab, closed with its own close button, leaves the tree.
            reader.press("push button", "New tab")
            until(lambda: len(reader.tabs()) == 3, 60, "a third tab in the strip")
            # Every tab has its own close button, read in the strip's order:
            # the last one is the new tab's.
            closers = reader.all("push button", "Close tab")
            if len(closers) != 3:
                raise AssertionError("%d close buttons for 3 tabs" % len(closers))
            if closers[-1].get_n_actions() < 1 or not closers[-1].do_action(0):
                raise AssertionError("the new tab's close button does not take a press")
            until(lambda: len(reader.tabs()) == 2, 60, "the closed tab to leave the tree")
            until(lambda: session_addresses(data_dir, "Reader") == [base + "/", base + "/second"], 20,
                     "the two pages' tabs in the session")

            # 6. The report of the end counts both tabs' pages in the engine.
            program.send_signal(signal.SIGUSR1)
            program.wait(timeout=150)
            if program.returncode != 0:
                raise AssertionError("program exited %d: %s" % (program.returncode, log_tail()))
            with open(report) as f:
                diagnostics = json.load(f)
            if diagnostics.get("live_views") != 2:
                failures.append("the diagnostics report counts %s live views, not 2" % diagnostics.get("live_views"))
        except AssertionError as e:
            failures.append(str(e))
        finally:
            if program is not None:
                stop(program)
            stop(bus)
            said.close()
    server.shutdown()
    finish(failures, "accessibility end to end")


if __name__ == "__main__":
    if os.environ.get(INSIDE):
        inside()
    else:
        outside()
