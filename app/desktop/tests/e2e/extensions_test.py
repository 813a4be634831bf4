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

Each step is checked from the screen (xwd), the profile's files and the
site. Pictures of each stage go to KELVARIN_E2E_PICTURES when it names a
folder.

Usage: extensions_test.py KELVARIN_EXECUTABLE
"""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

from e2e_support import QuietHandler, near, offline_profile, run, send, serve, wait_for

EXE = sys.argv[1]
SKIP = 77  # ctest's skip code

ICON = (0, 150, 136)      # the extension's icon, a teal square
MARK = (255, 0, 200)      # what the content script paints on every page
POPUP = (255, 160, 0)     # the popup's button before a click
PRESSED = (0, 90, 255)    # ... and after
PAGE = (190, 225, 250)    # the loopback page's own background
ACCENT = (98, 40, 214)    # accent chips: "Load", "Restart now", "Import all"
BANNER = (255, 244, 224)  # the restart banner's fill
DANGER = (214, 36, 36)    # the text of "Remove"
IMPORTED_ID = "bcdefghijklmnopabcdefghijklmnopa"  # as Chromium names an id folder

marks = []  # paths the content script reported, in order
marks_lock = threading.Lock()


class Site(QuietHandler):
    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/marked":
            with marks_lock:
                marks.append(urllib.parse.unquote(self.path.split("?", 1)[1]) if "?" in self.path else "")
            send(self, "ok", "text/plain", headers=(("Access-Control-Allow-Origin", "*"),))
            return
        if path.startswith("/page"):
            send(self, "<html><head><title>Plain page</title></head>"
                       "<body style='margin:0;height:100vh;background:rgb(%d,%d,%d)'></body></html>" % PAGE)
            return
        self.send_error(404)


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


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True, timeout=30).stdout


class Window:
    """The program's window: pixels from xwd, input from xdotool."""

    def __init__(self, wid):
        self.wid = wid
        g = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", wid).split())
        self.width, self.height = int(g["WIDTH"]), int(g["HEIGHT"])

    def grab(self):
        data = subprocess.run(["xwd", "-id", self.wid, "-silent"], capture_output=True, check=True).stdout
        h = struct.unpack(">25I", data[:100])
        header, order, bpp, bpl, ncolors = h[0], h[7], h[11], h[12], h[19]
        offset, step = header + ncolors * 12, bpp // 8

        def pixel(x, y):
            at = offset + y * bpl + x * step
            p = data[at:at + 3]
            return (p[2], p[1], p[0]) if order == 0 else (p[0], p[1], p[2])
        return pixel

    def find(self, colour, box, tolerance=30, step=2):
        pixel = self.grab()
        left, top, right, bottom = box
        return [(x, y) for y in range(top, min(bottom, self.height), step)
                for x in range(left, min(right, self.width), step) if near(pixel(x, y), colour, tolerance)]

    def click(self, x, y):
        xdotool("mousemove", "--window", self.wid, str(x), str(y))
        time.sleep(0.4)
        xdotool("click", "1")

    def keep(self, name):
        folder = os.environ.get("KELVARIN_E2E_PICTURES")
        if not folder:
            return
        pixel = self.grab()
        rows = b"".join(b"\0" + bytes(c for x in range(self.width) for c in pixel(x, y)) for y in range(self.height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        with open(os.path.join(folder, "extensions-" + name + ".png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" +
                    chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def centre(points):
    return (sum(p[0] for p in points) // len(points), sum(p[1] for p in points) // len(points))


def windows_of(pid):
    try:
        return xdotool("search", "--onlyvisible", "--pid", str(pid)).split()
    except subprocess.CalledProcessError:
        return []


def program_window(pid, what):
    wid = wait_for(lambda: windows_of(pid), 90, what)[0]
    xdotool("windowfocus", "--sync", wid)
    return Window(wid)


def navigate(window, address):
    """Clicks into the address bar, empties it, types the address and presses Enter."""
    for _ in range(2):
        window.click(window.width // 3, 71)
        time.sleep(0.5)
    xdotool("key", "End")
    xdotool("key", "--delay", "20", "--repeat", "90", "BackSpace")
    xdotool("type", "--delay", "20", address)
    xdotool("key", "Return")


def store(data_dir, profile):
    """The profile's "extensions.json" as a list of (id, enabled)."""
    with open(os.path.join(data_dir, "profiles", profile, "extensions", "extensions.json")) as f:
        return [(r["id"], r["enabled"]) for r in json.load(f)]


class Browser:
    """The running program: the first one started here, later the one each
    restart leaves behind (a process of its own session)."""

    def __init__(self, env, profile):
        self.env, self.profile = env, profile
        self.process = subprocess.Popen([EXE, "--profile", profile, "--url", "kelvarin://extensions"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        self.pid = self.process.pid
        self.window = program_window(self.pid, "the window")

    def restart(self, press):
        """Presses the restart chip at `press`, then follows the new process."""
        old = self.pid
        self.window.click(*press)

        def new_pid():
            for wid in xdotool("search", "--onlyvisible", "--name", "Kelvarin").split():
                try:
                    pid = int(xdotool("getwindowpid", wid).strip())
                except (subprocess.CalledProcessError, ValueError):
                    continue
                if pid != old:
                    return pid
            return None
        self.pid = wait_for(new_pid, 90, "the restarted window")
        wait_for(lambda: not alive(old), 30, "the old window gone")
        self.window = program_window(self.pid, "the restarted window shown")

    def stop(self):
        for pid in {self.pid, self.process.pid}:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(pid, sig)
                except (ProcessLookupError, PermissionError):
                    pass
                time.sleep(0.5)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass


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


def content_box(window):
    """The page area under the toolbar, left of the site dashboard."""
    return (0, 100, window.width - 300, window.height)


def restart_chip(window):
    """"Restart now": the accent chip inside the restart banner."""
    banner = wait_for(lambda: window.find(BANNER, content_box(window), 6, 4), 20, "the restart banner")
    top, bottom = min(p[1] for p in banner), max(p[1] for p in banner)
    chip = wait_for(lambda: window.find(ACCENT, (0, top, window.width - 300, bottom + 1), 30), 10,
                    "the Restart now chip")
    return centre(chip)


def load_from_folder(window, folder):
    """Types the folder into "Load from a folder" and presses "Load"."""
    def load_chip():
        points = window.find(ACCENT, content_box(window), 30)
        if not points:
            return None
        lowest = max(p[1] for p in points)
        return centre([p for p in points if p[1] > lowest - 24])
    chip = wait_for(load_chip, 30, "the Load chip")
    window.click(chip[0] - 200, chip[1])
    time.sleep(0.5)
    xdotool("type", "--delay", "15", folder)
    time.sleep(0.5)
    window.click(*chip)


def toolbar_icon(window):
    return window.find(ICON, (700, 50, window.width, 96), 20, 1)


def main():
    if not os.environ.get("DISPLAY") or not shutil.which("xdotool") or not shutil.which("xwd"):
        print("needs an X server, xdotool and xwd")
        sys.exit(SKIP)
    screen = xdotool("getdisplaygeometry").split()
    if int(screen[0]) < 1440 or int(screen[1]) < 920:
        print("needs a screen the window fits on (1440 x 920), e.g. xvfb-run -s '-screen 0 1920x1080x24'")
        sys.exit(SKIP)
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
        browser = Browser(env, "Ext")
        try:
            steps(browser, base, data_dir, source)
        except AssertionError:
            browser.window.keep("failed")
            raise
        finally:
            browser.stop()
    server.shutdown()
    print("extensions by hand: ok")


def steps(browser, base, data_dir, source):
    w = browser.window
    time.sleep(4.0)  # the splash

    # 1. Load the folder through the page; a restart is asked for.
    load_from_folder(w, source)
    wait_for(lambda: len(store(data_dir, "Ext")) == 1, 30, "the loaded extension in extensions.json")
    marker_id = store(data_dir, "Ext")[0][0]
    copy = os.path.join(data_dir, "profiles", "Ext", "extensions", marker_id)
    if not os.path.isfile(os.path.join(copy, "mark.js")):
        raise AssertionError("no copy of the extension at " + copy)
    chip = restart_chip(w)
    w.keep("loaded")
    browser.restart(chip)
    w = browser.window

    # 2. The toolbar button, the mark on a loopback page, the popup.
    wait_for(lambda: toolbar_icon(w), 60, "the extension's button in the toolbar")
    w.keep("restarted")
    navigate(w, base + "/page-one")
    wait_for(lambda: "/page-one" in marks, 60, "the content script's report from the page")
    wait_for(lambda: near(w.grab()(60, 160), MARK), 30, "the content script's mark on the page")
    wait_for(lambda: near(w.grab()(w.width // 2, w.height // 2), PAGE), 30, "the page itself")
    button = centre(toolbar_icon(w))
    w.click(*button)
    below = (button[0] - 420, button[1] + 10, min(button[0] + 420, w.width), button[1] + 360)
    popup = wait_for(lambda: w.find(POPUP, below, 20), 60, "the popup painted under its button")
    # Sized by its document (300 x 200): no white panel left under the button.
    under = (centre(popup)[0], max(p[1] for p in popup) + 40)
    wait_for(lambda: not near(w.grab()(*under), (255, 255, 255), 2), 20, "the popup sized to its page")
    w.keep("popup")
    press = centre(popup)
    w.click(*press)
    wait_for(lambda: near(w.grab()(*press), PRESSED, 20), 20, "the popup's button pressed")
    w.keep("popup-pressed")
    xdotool("key", "Escape")
    wait_for(lambda: not w.find(PRESSED, below, 20, 6), 15, "the popup closed by Escape")

    # 3. Switched off on the page: after the next restart no button, no mark.
    navigate(w, "kelvarin://extensions")
    # The switch is the accent-filled toggle at the right end of the row.
    toggle = wait_for(lambda: w.find(ACCENT, (w.width // 2, 200, w.width - 300, 320), 40), 20, "the row's switch")
    w.click(*centre(toggle))
    wait_for(lambda: store(data_dir, "Ext") == [(marker_id, False)], 20, "the extension switched off")
    w.keep("switched-off")
    browser.restart(restart_chip(w))
    w = browser.window
    navigate(w, base + "/page-two")
    wait_for(lambda: near(w.grab()(w.width // 2, w.height // 2), PAGE), 60, "the second page")
    time.sleep(3.0)  # as long as the first mark took, and more
    if "/page-two" in marks or near(w.grab()(60, 160), MARK):
        raise AssertionError("a switched-off extension still marked the page")
    if toolbar_icon(w):
        raise AssertionError("a switched-off extension still has its toolbar button")
    w.keep("off-after-restart")

    # 4. Import from the other browser, remove the first one, restart.
    navigate(w, "kelvarin://extensions")
    all_chip = wait_for(lambda: import_all_chip(w), 30, "the Import all chip")
    w.click(*all_chip)
    wait_for(lambda: (IMPORTED_ID, True) in store(data_dir, "Ext"), 30, "the imported extension in extensions.json")
    if not os.path.isfile(os.path.join(data_dir, "profiles", "Ext", "extensions", IMPORTED_ID, "manifest.json")):
        raise AssertionError("no copy of the imported extension")
    w.keep("imported")
    # The first row's "Remove", once the restart banner the import brought
    # has moved the rows down.
    restart_chip(w)
    time.sleep(0.5)
    remove = wait_for(lambda: topmost(w.find(DANGER, (w.width // 2, 200, w.width - 300, 520), 40)), 20,
                      "the Remove chip")
    w.click(*remove)
    wait_for(lambda: store(data_dir, "Ext") == [(IMPORTED_ID, True)], 20, "the first extension removed")
    if os.path.exists(copy):
        raise AssertionError("the removed extension's copy is still there")
    browser.restart(restart_chip(w))
    w = browser.window
    navigate(w, base + "/page-three")
    wait_for(lambda: near(w.grab()(w.width // 2, w.height // 2), PAGE), 60, "the third page")
    # The imported one has no icon: its button is the accent circle.
    wait_for(lambda: w.find(ACCENT, (700, 50, w.width, 96), 30), 30, "the imported extension's button")
    if toolbar_icon(w) or "/page-three" in marks:
        raise AssertionError("the removed extension is still running")
    w.keep("after-remove")


def topmost(points, band=20):
    """The centre of the highest group of points (those within `band` of the top one)."""
    if not points:
        return None
    top = min(p[1] for p in points)
    return centre([p for p in points if p[1] < top + band])


def import_all_chip(window):
    """"Import all": the highest accent chip right of the rows' icons, with
    the installed row's switch off and no restart banner above it."""
    return topmost(window.find(ACCENT, (window.width // 3, 200, window.width - 300, window.height), 30))


if __name__ == "__main__":
    run(main)
