#!/usr/bin/env python3
"""Extensions by hand: the real program under the test's X server with a
fresh data folder, driven with real X input (xdotool) as a person would.

1. An MV3 extension made here (a content script that marks every page, a
   popup with a button, an icon) is loaded from its folder through the
   extensions page, and "Restart now" restarts the browser.
2. After the restart the toolbar shows its icon; the content script has
   marked a loopback page (the site hears from it, and the page shows its
   mark); the button opens the popup, which paints, and a click on the
   popup's button changes it; Escape closes it.
3. Switched off on the extensions page, it is gone after the next restart:
   no button, no mark.
4. An extension of a Chromium-style profile under the test's HOME is
   imported with "Import all"; removing the first one deletes its copy, and
   after the next restart only the imported one has a button.

Every control is found by its accessible name (AT-SPI, on an X server and
buses of the test's own) and pressed at its place; every wait is for a
state. Each step is checked from the accessibility tree, the screen (xwd),
the profile's files and the site. The program's stderr, the restarted ones'
too, goes to a file in the data folder and is printed when a step fails.
Pictures of each stage go to KELVARIN_E2E_PICTURES when it names a folder.

Usage: extensions_test.py KELVARIN_EXECUTABLE
"""
import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

from atspi_support import (ADDRESS_BAR, Reader, application_of, glib_error, key, move_pointer, navigate, run_on_own_screen,
                           tree_of, type_into, xdotool)
from e2e_support import QuietHandler, near, offline_profile, send, serve, wait_for

EXE = sys.argv[1]

ICON = (0, 150, 136)      # the extension's icon, a teal square
MARK = (255, 0, 200)      # what the content script paints on every page
POPUP = (255, 160, 0)     # the popup's button before a click
PRESSED = (0, 90, 255)    # ... and after
PAGE = (190, 225, 250)    # the loopback page's own background
ACCENT = (98, 40, 214)    # the badge of an extension without an icon
IMPORTED_ID = "bcdefghijklmnopabcdefghijklmnopa"  # as Chromium names an id folder

marks = []  # paths the content script reported, in order
idle = []   # paths whose page reported itself idle after its load
marks_lock = threading.Lock()
STARTED = time.monotonic()
FOLDER_FIELD = "Choose an unpacked extension folder (it contains manifest.json)."


class Site(QuietHandler):
    def do_GET(self):
        path = self.path.split("?")[0]
        if path in ("/marked", "/idle"):
            with marks_lock:
                (marks if path == "/marked" else idle).append(
                    urllib.parse.unquote(self.path.split("?", 1)[1]) if "?" in self.path else "")
            send(self, "ok", "text/plain", headers=(("Access-Control-Allow-Origin", "*"),))
            return
        if path.startswith("/page"):
            # An idle callback after the load: a content script run at
            # document idle has run by then, so its absence can be told.
            send(self, "<html><head><title>%s</title></head>"
                       "<body style='margin:0;height:100vh;background:rgb(%d,%d,%d)'><script>"
                       "addEventListener('load',function(){requestIdleCallback(function(){"
                       "fetch('/idle?'+encodeURIComponent(location.pathname));});});"
                       "</script></body></html>" % ((page_title(path),) + PAGE))
            return
        self.send_error(404)


def stage(text):
    """A line of the log with the time since the start: where a slow run
    spent its time."""
    print("%6.1f s  %s" % (time.monotonic() - STARTED, text), flush=True)


def page_title(path):
    return "Plain " + path.strip("/")


def png(width, height, colour):
    rows = b"".join(b"\0" + bytes(colour) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def make_extension(folder):
    """The test's own extension: a content script, a popup and an icon."""
    os.makedirs(folder)
    manifest = {
        "manifest_version": 3, "name": "Page marker", "version": "1.0",
        "description": "Marks every page it runs on.",
        "icons": {"48": "icon.png"},
        "action": {"default_popup": "popup.html", "default_icon": {"48": "icon.png"}},
        "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["mark.js"], "run_at": "document_idle"}],
    }
    files = {
        "manifest.json": json.dumps(manifest),
        "mark.js": "var m=document.createElement('div');"
                   "m.style.cssText='position:fixed;left:0;top:0;width:160px;height:160px;z-index:99999;"
                   "background:rgb(%d,%d,%d)';document.documentElement.appendChild(m);"
                   "fetch('/marked?'+encodeURIComponent(location.pathname));" % MARK,
        # A popup states its width, as Chromium sizes popups to their content.
        "popup.html": "<!DOCTYPE html><html><head><style>html,body{margin:0}body{width:300px}</style></head><body>"
                      "<button id='b' style='display:block;width:300px;height:200px;border:0;"
                      "background:rgb(%d,%d,%d)'>Press</button><script src='popup.js'></script></body></html>" % POPUP,
        "popup.js": "document.getElementById('b').addEventListener('click',function(e){"
                    "e.target.style.background='rgb(%d,%d,%d)';e.target.textContent='Pressed';});" % PRESSED,
    }
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    with open(os.path.join(folder, "icon.png"), "wb") as f:
        f.write(png(48, 48, ICON))


def make_other_browser(home):
    """A Chromium-style profile under HOME with one installed extension."""
    version = os.path.join(home, ".config", "chromium", "Default", "Extensions", IMPORTED_ID, "2.1_0")
    os.makedirs(version)
    with open(os.path.join(version, "manifest.json"), "w") as f:
        json.dump({"manifest_version": 3, "name": "Imported helper", "version": "2.1",
                   "background": {"service_worker": "worker.js"}}, f)
    with open(os.path.join(version, "worker.js"), "w") as f:
        f.write("self.addEventListener('install', function(){});")


class Window:
    """One program's window: its controls found by name through AT-SPI, real
    X input from xdotool at their places, pixels from xwd, all in window
    coordinates."""

    def __init__(self, wid, reader):
        self.wid, self.reader = wid, reader

    def until(self, condition, seconds, what):
        # An object can go between a count of children and the ask for one.
        return wait_for(condition, seconds, what, also=(glib_error(),))

    def control(self, role, name, seconds=20, inside=None):
        return self.until(lambda: self.reader.one(role, name, inside), seconds, "the %s %r" % (role, name))

    def gone(self, role, name, seconds, what):
        self.until(lambda: not self.reader.all(role, name), seconds, what)

    def box(self, obj):
        b = obj.get_extents(self.reader.Atspi.CoordType.WINDOW)
        return b.x, b.y, b.x + b.width, b.y + b.height

    def click(self, obj):
        move_pointer(self.wid, *self.reader.centre(obj))
        xdotool("click", "1")

    def press_until(self, find, done, seconds, what, each=4):
        """Clicks the control `find` returns until `done` holds: a press the
        window let go (a busy machine, a row still moving) is pressed again,
        as a person would; `each` is how long one press is given."""
        until = time.monotonic() + seconds
        while True:
            try:
                obj = find()
                if obj is not None:
                    self.click(obj)
            except (ValueError, subprocess.CalledProcessError, glib_error()):
                pass
            try:
                return wait_for(done, each, what, also=(glib_error(),))
            except AssertionError:
                if time.monotonic() > until:
                    raise AssertionError("timed out waiting for " + what)
                stage("pressed again: no " + what + " yet")

    def press(self, role, name, done, seconds, what, each=4, inside=None):
        self.control(role, name, seconds, inside)
        return self.press_until(lambda: self.reader.one(role, name, inside), done, seconds, what, each)

    def grab(self):
        data = subprocess.run(["xwd", "-id", self.wid, "-silent"], capture_output=True, check=True).stdout
        h = struct.unpack(">25I", data[:100])
        header, width, height, order, bpp, bpl, ncolors = h[0], h[4], h[5], h[7], h[11], h[12], h[19]
        offset, step = header + ncolors * 12, bpp // 8

        def pixel(x, y):
            if not (0 <= x < width and 0 <= y < height):
                raise ValueError("outside the window")
            at = offset + y * bpl + x * step
            p = data[at:at + 3]
            return (p[2], p[1], p[0]) if order == 0 else (p[0], p[1], p[2])
        pixel.size = (width, height)
        return pixel

    def find(self, colour, box, tolerance=30, step=2):
        pixel = self.grab()
        left, top, right, bottom = box
        width, height = pixel.size
        return [(x, y) for y in range(max(0, top), min(bottom, height), step)
                for x in range(max(0, left), min(right, width), step) if near(pixel(x, y), colour, tolerance)]

    def keep(self, name):
        folder = os.environ.get("KELVARIN_E2E_PICTURES")
        if not folder:
            return
        pixel = self.grab()
        width, height = pixel.size
        rows = b"".join(b"\0" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        with open(os.path.join(folder, "extensions-" + name + ".png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" +
                    chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def centre(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


def windows_of(pid):
    try:
        return xdotool("search", "--onlyvisible", "--pid", str(pid)).split()
    except subprocess.CalledProcessError:
        return []


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def kelvarin_pids():
    """The pids of the visible Kelvarin windows."""
    pids = set()
    try:
        found = xdotool("search", "--onlyvisible", "--name", "Kelvarin").split()
    except subprocess.CalledProcessError:
        return pids
    for wid in found:
        try:
            pids.add(int(xdotool("getwindowpid", wid).strip()))
        except (subprocess.CalledProcessError, ValueError):
            pass
    return pids


def store(data_dir, profile):
    """The profile's "extensions.json" as a list of (id, enabled)."""
    with open(os.path.join(data_dir, "profiles", profile, "extensions", "extensions.json")) as f:
        return [(r["id"], r["enabled"]) for r in json.load(f)]


class Browser:
    """The running program: the first one started here, later the one each
    restart leaves behind (a process of its own session). All of them write
    their stderr to one file in the data folder."""

    def __init__(self, Atspi, env, data_dir, profile):
        self.Atspi, self.profile = Atspi, profile
        self.errors = os.path.join(data_dir, "program-stderr.txt")
        with open(self.errors, "ab") as err:
            self.process = subprocess.Popen([EXE, "--profile", profile, "--url", "kelvarin://extensions"], env=env,
                                            stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
        self.pid = self.process.pid
        self.pids = {self.pid}
        self.window = self.attach("the window")

    def attach(self, what):
        """The window of self.pid, once its controls are reachable (the splash gone)."""
        wid = wait_for(lambda: windows_of(self.pid), 90, what)[0]
        xdotool("windowfocus", "--sync", wid)
        app = wait_for(lambda: application_of(self.Atspi, self.pid), 60, what + " on the accessibility bus",
                       also=(glib_error(),))
        window = Window(wid, Reader(self.Atspi, app))
        window.control("entry", ADDRESS_BAR, 90)
        return window

    def stderr(self):
        try:
            with open(self.errors, errors="replace") as f:
                return f.read().strip() or "(nothing)"
        except OSError as e:
            return "(unreadable: %s)" % e

    def restart(self):
        """Presses "Restart now", then follows the new process to its window."""
        old = self.pid
        pressed = time.monotonic()
        self.window.press("push button", "Restart now",
                          lambda: not alive(old) or kelvarin_pids() - {old} or not windows_of(old), 60,
                          "the window closing after Restart now", each=10)

        def new_pid():
            fresh = [p for p in kelvarin_pids() if p not in self.pids]
            return fresh[0] if fresh else None
        try:
            self.pid = wait_for(new_pid, 120, "the restarted window")
            self.pids.add(self.pid)
            wait_for(lambda: not alive(old), 30, "the old program gone")
            # What a restart costs on this machine, for a failure's reader.
            stage("restart: the old program ended %.1f s after the press" % (time.monotonic() - pressed))
            self.window = self.attach("the restarted window")
            stage("restart: the new window's controls reachable %.1f s after the press" % (time.monotonic() - pressed))
        except AssertionError as e:
            raise AssertionError("%s; the programs' stderr:\n%s" % (e, self.stderr()))

    def stop(self):
        for pid in self.pids:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(pid, sig)
                except (ProcessLookupError, PermissionError):
                    continue
                wait_for(lambda: not alive(pid), 15, "the program %d ended" % pid) if sig == signal.SIGTERM \
                    else None
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass


def load_from_folder(window, folder, data_dir):
    """Types the folder into "Load from a folder" and presses "Load" until
    extensions.json holds it."""
    for attempt in range(3):
        field = window.control("entry", FOLDER_FIELD, 60)
        try:
            type_into(window, field, FOLDER_FIELD, folder, "the folder field", delay="15")
            break
        except AssertionError as e:
            if attempt == 2:
                raise
            stage("typed again: " + str(e))
    # A press empties the field, so one that went through is not pressed again.
    window.press("push button", "Load", lambda: len(store(data_dir, "Ext")) == 1 or
                 window.reader.one("entry", FOLDER_FIELD).get_text(0, -1) == "", 30, "the Load press taken")
    wait_for(lambda: len(store(data_dir, "Ext")) == 1, 30, "the loaded extension in extensions.json")


def page_box(window, title):
    return window.box(window.control("document web", title, 30))


def loopback_page(window, base, path):
    """Loads the site's page; returns its box once it shows and has reported itself idle."""
    navigate(window, base + path, page_title(path))
    box = page_box(window, page_title(path))
    window.until(lambda: near(window.grab()(*centre(box)), PAGE), 60, "the page %s painted" % path)
    wait_for(lambda: path in idle, 60, "the page %s idle after its load" % path)
    return box


def main(Atspi):
    server, base = serve(Site)
    with tempfile.TemporaryDirectory(prefix="kelvarin-extensions-", ignore_cleanup_errors=True) as data_dir:
        home = os.path.join(data_dir, "home")
        os.makedirs(home)
        source = os.path.join(data_dir, "page-marker")
        make_extension(source)
        make_other_browser(home)
        env = dict(os.environ, KELVARIN_DATA_DIR=data_dir, HOME=home, USERPROFILE=home)
        env.pop("LOCALAPPDATA", None)
        offline_profile(EXE, env, data_dir, "Ext", onboarding_done=True)
        browser = Browser(Atspi, env, data_dir, "Ext")
        try:
            steps(browser, base, data_dir, source)
        except AssertionError as e:
            try:
                browser.window.keep("failed")
            except (OSError, subprocess.CalledProcessError, ValueError):
                pass
            if "stderr" not in str(e):
                print("the programs' stderr:\n" + browser.stderr())
            print("the accessibility tree:\n" + tree_of(browser.window.reader))
            raise
        finally:
            browser.stop()
    server.shutdown()
    stage("extensions by hand: ok")


def icon_shown(window, button):
    """The extension's own icon painted on its toolbar button."""
    return window.find(ICON, window.box(button), 20, 1)


def steps(browser, base, data_dir, source):
    w = browser.window

    # 1. Load the folder through the page; a restart is asked for.
    stage("1. load from a folder")
    w.control("document web", "extensions", 60)
    load_from_folder(w, source, data_dir)
    marker_id = store(data_dir, "Ext")[0][0]
    copy = os.path.join(data_dir, "profiles", "Ext", "extensions", marker_id)
    if not os.path.isfile(os.path.join(copy, "mark.js")):
        raise AssertionError("no copy of the extension at " + copy)
    w.control("push button", "Restart now", 30)
    w.keep("loaded")
    browser.restart()
    w = browser.window

    # 2. The toolbar button, the mark on a loopback page, the popup.
    stage("2. its button, its mark, its popup")
    w.control("push button", "Page marker", 60)
    w.until(lambda: icon_shown(w, w.reader.one("push button", "Page marker")), 60,
            "the extension's icon on its toolbar button")
    w.keep("restarted")
    box = loopback_page(w, base, "/page-one")
    wait_for(lambda: "/page-one" in marks, 60, "the content script's report from the page")
    w.until(lambda: near(w.grab()(box[0] + 60, box[1] + 60), MARK), 30, "the content script's mark on the page")
    w.press("push button", "Page marker", lambda: w.reader.one("panel", "Page marker"), 60,
            "the popup under its button", each=10)
    w.until(lambda: near(w.grab()(*centre(w.box(w.reader.one("panel", "Page marker")))), POPUP, 20), 60,
            "the popup painted under its button")
    # Sized by its document (300 x 200): no white panel left under the button.
    inside = w.box(w.reader.one("panel", "Page marker"))
    size = (inside[2] - inside[0], inside[3] - inside[1])
    if not (296 <= size[0] <= 304 and 196 <= size[1] <= 204):
        raise AssertionError("the popup is %d x %d, not its page's 300 x 200" % size)
    under = (centre(inside)[0], inside[3] + 40)
    if near(w.grab()(*under), (255, 255, 255), 2):
        raise AssertionError("a white panel reaches below the popup's page")
    w.keep("popup")
    press = centre(inside)
    w.press_until(lambda: w.reader.one("panel", "Page marker"), lambda: near(w.grab()(*press), PRESSED, 20), 30,
                  "the popup's button pressed", each=8)
    w.keep("popup-pressed")
    key("Escape")
    w.gone("panel", "Page marker", 15, "the popup closed by Escape")
    w.until(lambda: not w.find(PRESSED, inside, 20, 6), 15, "the popup's pixels gone")

    # 3. Switched off on the page: after the next restart no button, no mark.
    stage("3. switched off")
    navigate(w, "kelvarin://extensions", "extensions")
    w.press("toggle button", "Page marker", lambda: store(data_dir, "Ext") == [(marker_id, False)], 40,
            "the extension switched off", each=10)
    w.control("push button", "Restart now", 30)
    w.keep("switched-off")
    browser.restart()
    w = browser.window
    box = loopback_page(w, base, "/page-two")
    if "/page-two" in marks or near(w.grab()(box[0] + 60, box[1] + 60), MARK):
        raise AssertionError("a switched-off extension still marked the page")
    if w.reader.all("push button", "Page marker"):
        raise AssertionError("a switched-off extension still has its toolbar button")
    w.keep("off-after-restart")

    # 4. Import from the other browser, remove the first one, restart.
    stage("4. import, remove")
    navigate(w, "kelvarin://extensions", "extensions")
    w.press("push button", "Import all", lambda: (IMPORTED_ID, True) in store(data_dir, "Ext"), 60,
            "the imported extension in extensions.json", each=10)
    if not os.path.isfile(os.path.join(data_dir, "profiles", "Ext", "extensions", IMPORTED_ID, "manifest.json")):
        raise AssertionError("no copy of the imported extension")
    # The restart banner the import brings moves the rows down: its chip first.
    w.control("push button", "Restart now", 30)
    w.keep("imported")
    w.press_until(lambda: remove_of(w, "Page marker"), lambda: store(data_dir, "Ext") == [(IMPORTED_ID, True)], 40,
                  "the first extension removed", each=10)
    if os.path.exists(copy):
        raise AssertionError("the removed extension's copy is still there")
    browser.restart()
    w = browser.window
    box = loopback_page(w, base, "/page-three")
    # The imported one has no icon: its button is the accent badge.
    w.control("push button", "Imported helper", 30)
    w.until(lambda: w.find(ACCENT, w.box(w.reader.one("push button", "Imported helper")), 30), 30,
            "the imported extension's badge on its button")
    if w.reader.all("push button", "Page marker") or "/page-three" in marks or "/page-two" in marks:
        raise AssertionError("the removed extension is still running")
    if w.find(ICON, (box[0], 0, w.grab().size[0], box[1]), 20, 2):
        raise AssertionError("the removed extension's icon is still in the toolbar")
    w.keep("after-remove")


def remove_of(window, name):
    """The "Remove" of the installed row whose switch is named `name`."""
    switch = window.reader.one("toggle button", name)
    if switch is None:
        return None
    y = centre(window.box(switch))[1]
    removes = window.reader.all("push button", "Remove")
    near_row = [r for r in removes if abs(centre(window.box(r))[1] - y) < 20]
    return near_row[0] if len(near_row) == 1 else None


if __name__ == "__main__":
    run_on_own_screen(main)
