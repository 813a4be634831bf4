"""What the scripts that find the window's controls by their accessible
names share: an X server and the session and accessibility buses of the
test's own, and a reader of the program's AT-SPI tree (libatspi over
GObject introspection, Debian's python3) that tells where each control is.

A script calls `run_on_own_screen(main)`: the first run starts Xvfb and runs
the script again inside dbus-run-session, where `main(Atspi)` runs with the
accessibility bus up."""
import os
import shutil
import subprocess
import sys
import time

from e2e_support import wait_for

SKIP = 77  # ctest's skip code
INSIDE = "KELVARIN_ATSPI_SESSION"  # set on the run inside the test's own buses
LAUNCHERS = ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")


def run_on_own_screen(main, screen="1600x1000x24", timeout=600):
    if os.environ.get(INSIDE):
        _inside(main)
        return
    # A shared X server would let other screen tests take the keyboard.
    missing = [t for t in ("Xvfb", "dbus-run-session", "dbus-send", "xdotool") if not shutil.which(t)]
    if missing or not any(os.path.exists(p) for p in LAUNCHERS):
        print("needs Xvfb, dbus-run-session, dbus-send, xdotool and at-spi-bus-launcher; missing:",
              missing or "the launcher")
        sys.exit(SKIP)
    try:
        atspi()
    except (ImportError, ValueError):
        print("needs python3-gi and gir1.2-atspi-2.0 for the system's python3")
        sys.exit(SKIP)
    read_end, write_end = os.pipe()
    x = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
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
        run = subprocess.run(["dbus-run-session", "--", sys.executable, *sys.argv], env=env, timeout=timeout)
        sys.exit(run.returncode)
    finally:
        x.terminate()
        x.wait(timeout=30)


def _inside(main):
    from e2e_support import stop
    launcher = next(p for p in LAUNCHERS if os.path.exists(p))
    bus = subprocess.Popen([launcher, "--launch-immediately"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           start_new_session=True)
    try:
        wait_for(bus_is_up, 20, "the accessibility bus")
        Atspi = atspi()
        if Atspi.init() not in (0, 1):
            raise AssertionError("the AT-SPI client did not start")
        main(Atspi)
    except AssertionError as e:
        print("FAIL:", e)
        sys.exit(1)
    finally:
        stop(bus)


def atspi():
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    return Atspi


def bus_is_up():
    names = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                           capture_output=True, text=True).stdout
    return '"org.a11y.Bus"' in names


def glib_error():
    from gi.repository import GLib
    return GLib.Error


def application_of(Atspi, pid):
    """The program's application object on the accessibility bus, or None."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(i)
        if child is not None and child.get_process_id() == pid:
            return child
    return None


class Reader:
    """What a screen reader sees of one application; every answer is asked
    of the program again (the client's cache is dropped first)."""

    def __init__(self, Atspi, app):
        self.Atspi, self.app = Atspi, app

    def objects(self):
        """(object, parent) for every object of the tree, in its order. The
        window rebuilds parts of its tree as it draws, so an object can go
        between the walk's count of children and its read of one: what went
        is left out, as it is gone from the window too."""
        out = []
        gone = glib_error()

        def walk(obj, parent):
            try:
                obj.clear_cache()
                count = obj.get_child_count()
            except gone:
                return
            out.append((obj, parent))
            for i in range(count):
                try:
                    child = obj.get_child_at_index(i)
                except gone:
                    continue
                if child is not None:
                    walk(child, obj)
        walk(self.app, None)
        return out

    def all(self, role, name=None, inside=None):
        """The objects of `role` (and `name`), those in the panel named `inside`
        when given; one that goes while it is read is not among them."""
        gone = glib_error()

        def matches(o, parent):
            try:
                return (o.get_role_name() == role and (name is None or o.get_name() == name)
                        and (inside is None or (parent is not None and parent.get_name() == inside)))
            except gone:
                return False
        return [o for o, parent in self.objects() if matches(o, parent)]

    def one(self, role, name, inside=None):
        found = self.all(role, name, inside)
        return found[0] if len(found) == 1 else None

    def names(self, role):
        return [o.get_name() for o in self.all(role)]

    def has(self, obj, state):
        return obj.get_state_set().contains(state)

    def focused(self):
        return [o.get_name() for o, _ in self.objects() if self.has(o, self.Atspi.StateType.FOCUSED)]

    def centre(self, obj):
        """The middle of the object in window coordinates (pixels at scale 1)."""
        box = obj.get_extents(self.Atspi.CoordType.WINDOW)
        if box.width <= 0 or box.height <= 0:
            raise ValueError("an object without extents")
        return box.x + box.width // 2, box.y + box.height // 2


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True, timeout=30).stdout


# A prompt takes presses and keys only from half a second after it shows,
# against a click or a key meant for the page.
PROMPT_PRESS_DELAY = 0.5


def prompt_takes_presses():
    """Returns once a prompt whose control was just found takes presses: its
    own rule's half second, counted from the find (the tree shows a prompt no
    sooner than it shows), not a guess at a state."""
    time.sleep(PROMPT_PRESS_DELAY)


def shell_values(*args):
    """What `xdotool ... --shell` prints, as a dict of its names."""
    return dict(line.split("=", 1) for line in xdotool(*args).split() if "=" in line)


def move_pointer(wid, x, y):
    """Moves the pointer to (x, y) of the window and returns once the X
    server has it there. Not xdotool's --sync: it waits for the pointer to
    leave where it was, so a move to where it already is waits out
    xdotool's own limit, some 15 s."""
    window = shell_values("getwindowgeometry", "--shell", wid)
    target = (int(window["X"]) + x, int(window["Y"]) + y)
    xdotool("mousemove", "--window", wid, str(x), str(y))

    def there():
        at = shell_values("getmouselocation", "--shell")
        return (int(at["X"]), int(at["Y"])) == target
    wait_for(there, 10, "the pointer at %d, %d of the window" % (x, y))


def key(name):
    """A key pressed and let go as a hand does, not within one frame."""
    xdotool("keydown", name)
    time.sleep(0.08)
    xdotool("keyup", name)


def tree_of(reader):
    """The accessibility tree as text, for a failed step."""
    try:
        return "\n".join("%s %r in %r" % (o.get_role_name(), o.get_name(), p.get_name() if p else None)
                         for o, p in reader.objects())
    except Exception as e:  # the program may be gone
        return "(no tree: %s)" % e


def type_into(window, entry, name, text, what, delay="20"):
    """Clicks the found `entry` named `name`, selects what it holds and types
    `text`, until the entry holds it; a step that did not take raises
    AssertionError, for the caller to do again."""
    window.click(entry)
    window.until(lambda: name in window.reader.focused(), 10, "the focus on " + what)
    key("ctrl+a")
    xdotool("type", "--delay", delay, text)
    window.until(lambda: window.reader.one("entry", name).get_text(0, -1) == text, 15, "the typed text in " + what)


ADDRESS_BAR = "Address and search bar"


def navigate(window, address, title, load_seconds=60):
    """Types the address into the address bar of `window` (a walk's window:
    `control`, `click`, `until` and its `reader`) and loads it, until the
    page named `title` is the page area; a lost key or click is done again."""
    for attempt in range(3):
        entry = window.control("entry", ADDRESS_BAR)
        try:
            type_into(window, entry, ADDRESS_BAR, address, "the address bar")
            key("Return")
            return window.control("document web", title, load_seconds)
        except AssertionError as e:
            if attempt == 2:
                raise
            # Said, so a retry cannot hide a cause behind its time.
            print("navigate: again after", e, flush=True)
            key("Escape")


class Window:
    """The program's window: its controls found by name through AT-SPI, real
    X input from xdotool at their places, in window coordinates."""

    def __init__(self, wid, reader):
        self.wid, self.reader = wid, reader

    def until(self, condition, seconds, what):
        # An object can go between a count of children and the ask for one.
        return wait_for(condition, seconds, what, also=(glib_error(),))

    def control(self, role, name, seconds=15, inside=None):
        where = " in %r" % inside if inside else ""
        return self.until(lambda: self.reader.one(role, name, inside), seconds, "the %s %r%s" % (role, name, where))

    def click(self, obj, button="1"):
        self.click_at(*self.reader.centre(obj), button=button)

    def click_at(self, x, y, button="1"):
        # The move first, so the window knows where the pointer is when the
        # press comes.
        move_pointer(self.wid, x, y)
        xdotool("click", button)

    def press_until(self, role, name, done, seconds, what, inside=None):
        """Clicks the control until `done` holds: a press the window let go
        (on a busy machine, or in a prompt's first half second, when presses
        are ignored) is pressed again, as a person would."""
        until = time.monotonic() + seconds
        while True:
            obj = self.reader.one(role, name, inside)
            if obj is not None:
                try:
                    self.click(obj)
                except (ValueError, glib_error()):
                    pass
            try:
                return wait_for(done, 3, what)
            except AssertionError:
                if time.monotonic() > until:
                    raise AssertionError("timed out waiting for %s after pressing %r" % (what, name))
                print("pressed %r again: no %s yet" % (name, what), flush=True)


def window_of(Atspi, program, seconds=60):
    """The started program's window once it shows, focused, with a reader
    of the program's accessibility tree."""
    wid = wait_for(lambda: xdotool("search", "--onlyvisible", "--pid", str(program.pid)).split(), seconds,
                   "the window")[0]
    xdotool("windowfocus", "--sync", wid)
    app = wait_for(lambda: application_of(Atspi, program.pid), seconds, "the program on the accessibility bus",
                   also=(glib_error(),))
    return Window(wid, Reader(Atspi, app))
