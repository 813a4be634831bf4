#!/usr/bin/env python3
"""A page's pop-up in a window of its own: the real program on an X server of
the test's own against a loopback site, driven with real X input (xdotool),
checked from the X windows themselves (their titles, xwd pictures) and the
site.

1. A click on the opener page opens a pop-up (window.open with a gesture):
   a second top-level X window appears under the pop-up page's title, beside
   the main window, whose toolbar nothing covers.
2. The pop-up window shows its page's pixels, with its address on a line of
   its own above the page; the line follows the page to a longer address.
3. A click on the pop-up's page reaches it, and typing reaches its field
   (the page puts what it gets in its title, which the window takes).
4. Closing the window as a window manager's close button does
   (WM_DELETE_WINDOW) removes it and its browser: the page's stream to the
   site ends. The main window stays.
5. A pop-up window destroyed from outside (XDestroyWindow, as a window
   manager or a crashed helper may) ends neither the program nor its main
   window: the pop-up counts as closed and its browser goes.

Pictures go to KELVARIN_E2E_PICTURES when it names a folder.

Usage: popup_window_test.py KELVARIN_EXECUTABLE
"""
import ctypes
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

from atspi_support import Reader, application_of, glib_error, run_on_own_screen
from e2e_support import QuietHandler, finish, near, offline_profile, send, serve, stop, wait_for

EXE = sys.argv[1]

OPENER = (0, 200, 83)     # the opener page, all one button
POPUP = (255, 128, 0)     # the pop-up page before a click
CLICKED = (41, 98, 255)   # ... after a click on it
SECOND = (200, 0, 160)    # the page the pop-up goes on to
LONG_PATH = "/second-page-of-the-popup-with-a-much-longer-address-than-the-first"

stream = {"open": 0, "closed": 0}
stream_lock = threading.Lock()

PAGES = {
    "/opener": "<html><head><title>Opener</title></head><body style='margin:0'>"
               "<button style='width:100vw;height:100vh;border:0;background:rgb(%d,%d,%d)'"
               " onclick=\"window.open('/popup','pop','popup,width=420,height=320')\"></button></body></html>"
               % OPENER,
    # A click anywhere turns the page and puts the keyboard in its field;
    # what is typed becomes the title, Enter goes on to a longer address.
    "/popup": "<html><head><title>Popup page</title></head>"
              "<body style='margin:0;height:100vh;background:rgb(%d,%d,%d)'>"
              "<input id='t' style='position:absolute;left:8px;bottom:8px;width:120px'>"
              "<script>"
              "var t=document.getElementById('t');"
              "document.body.addEventListener('mousedown',function(e){"
              "document.body.style.background='rgb(%d,%d,%d)';setTimeout(function(){t.focus();},0);});"
              "t.addEventListener('input',function(){document.title='typed '+t.value;});"
              "t.addEventListener('keydown',function(e){if(e.key==='Enter')location='%s';});"
              "new EventSource('/stream');"
              "</script></body></html>" % (POPUP + CLICKED + (LONG_PATH,)),
    LONG_PATH: "<html><head><title>Second</title></head><body style='margin:0;height:100vh;"
               "background:rgb(%d,%d,%d)'><script>new EventSource('/stream');</script></body></html>" % SECOND,
}


class Site(QuietHandler):
    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/stream":
            self.hold_stream()
            return
        body = PAGES.get(path)
        if body is None:
            self.send_error(404)
            return
        send(self, body)

    def hold_stream(self):
        """Events every 200 ms until the page that listens has gone."""
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        with stream_lock:
            stream["open"] += 1
        try:
            while True:
                self.wfile.write(b"data: tick\n\n")
                self.wfile.flush()
                time.sleep(0.2)
        except (BrokenPipeError, ConnectionResetError, OSError):
            pass
        with stream_lock:
            stream["closed"] += 1


def streams():
    with stream_lock:
        return stream["open"] - stream["closed"]


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True, timeout=30).stdout


def windows_named(name):
    """Visible X windows whose whole title is `name`."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name], capture_output=True,
                           text=True, timeout=30).stdout.split()
    return found


def title_of(wid):
    return xdotool("getwindowname", wid).strip()


def geometry(wid):
    g = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", wid).split())
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def is_top_level(wid):
    tree = subprocess.run(["xwininfo", "-tree", "-id", wid], capture_output=True, text=True, timeout=30).stdout
    return "(the root window)" in tree.split("Parent window id:", 1)[1].splitlines()[0]


class Picture:
    """One X window's pixels, as xwd reads them."""

    def __init__(self, wid):
        data = subprocess.run(["xwd", "-id", wid, "-silent"], capture_output=True, check=True, timeout=30).stdout
        h = struct.unpack(">25I", data[:100])
        header, order, bpp, bpl, ncolors = h[0], h[7], h[11], h[12], h[19]
        self.width, self.height = h[4], h[5]
        self.data, self.offset, self.step, self.bpl, self.order = data, header + ncolors * 12, bpp // 8, bpl, order

    def at(self, x, y):
        i = self.offset + y * self.bpl + x * self.step
        p = self.data[i:i + 3]
        return (p[2], p[1], p[0]) if self.order == 0 else (p[0], p[1], p[2])

    def share(self, colour, box, tolerance=30, step=3):
        left, top, right, bottom = box
        points = [(x, y) for y in range(top, min(bottom, self.height), step)
                  for x in range(left, min(right, self.width), step)]
        return sum(near(self.at(x, y), colour, tolerance) for x, y in points) / max(1, len(points))

    def keep(self, name):
        folder = os.environ.get("KELVARIN_E2E_PICTURES")
        if not folder:
            return
        rows = b"".join(b"\0" + bytes(c for x in range(self.width) for c in self.at(x, y))
                        for y in range(self.height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        with open(os.path.join(folder, "popup-" + name + ".png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" +
                    chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def text_right_edge(picture, line_height):
    """The rightmost column of the address line that differs from the line's
    own fill (its text); -1 when the line holds no text."""
    fill = picture.at(2, 2)
    for x in range(picture.width - 1, -1, -1):
        for y in range(4, line_height - 4):
            if not near(picture.at(x, y), fill, 60):
                return x
    return -1


def close_as_a_window_manager_does(wid):
    """WM_DELETE_WINDOW, the message a window manager's close button sends."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("no X display to send the close to")
    try:
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(wid)
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, int(wid), 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def destroy_from_outside(wid):
    """XDestroyWindow from a connection of our own: the window goes without
    its owner asking for it."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("no X display to destroy the window on")
    try:
        x11.XDestroyWindow(display, int(wid))
        x11.XSync(display, 0)
    finally:
        x11.XCloseDisplay(display)


def main_window_stays(program, main_wid):
    return program.poll() is None and main_wid in xdotool("search", "--onlyvisible", "--pid", str(program.pid)).split()


def click_in(wid, x, y):
    # The move first, in a frame of its own, so the window knows where the
    # pointer is when the press comes.
    xdotool("mousemove", "--window", wid, str(x), str(y))
    time.sleep(0.3)
    xdotool("click", "1")


def main(Atspi):
    server, base = serve(Site)
    failures = []
    with tempfile.TemporaryDirectory(prefix="kelvarin-popup-", ignore_cleanup_errors=True) as data_dir:
        home = os.path.join(data_dir, "home")
        os.makedirs(home)
        env = dict(os.environ, KELVARIN_DATA_DIR=data_dir, HOME=home, USERPROFILE=home)
        offline_profile(EXE, env, data_dir, "Pop", onboarding_done=True)
        program = subprocess.Popen([EXE, "--profile", "Pop", "--url", base + "/opener"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            main_wid = wait_for(lambda: xdotool("search", "--onlyvisible", "--pid", str(program.pid)).split(), 60,
                                "the window")[0]
            xdotool("windowfocus", "--sync", main_wid)
            app = wait_for(lambda: application_of(Atspi, program.pid), 60, "the program on the accessibility bus",
                           also=(glib_error(),))
            reader = Reader(Atspi, app)
            page = wait_for(lambda: reader.one("document web", "Opener"), 60, "the opener page",
                            also=(glib_error(),))
            entry = wait_for(lambda: reader.one("entry", "Address and search bar"), 20, "the address bar",
                             also=(glib_error(),))
            box = entry.get_extents(Atspi.CoordType.WINDOW)
            toolbar_bottom = box.y + box.height + 6
            area = page.get_extents(Atspi.CoordType.WINDOW)
            wait_for(lambda: Picture(main_wid).share(OPENER, (area.x + 4, area.y + 4, area.x + area.width - 4,
                                                              area.y + area.height - 4)) > 0.9, 60,
                     "the opener page painted")

            def bars_changed(a, b):
                # A text cursor may blink there; a panel over it would change thousands.
                return sum(not near(a.at(x, y), b.at(x, y), 8)
                           for y in range(0, toolbar_bottom) for x in range(0, a.width, 2))

            # The bars at rest: a page painted on a loaded machine may still be
            # loading, its progress line and tab icon still to change.
            settled = [Picture(main_wid)]

            def bars_at_rest():
                time.sleep(0.5)
                now = Picture(main_wid)
                still = bars_changed(now, settled[0]) <= 150
                settled[0] = now
                return still
            wait_for(bars_at_rest, 60, "the main window's bars at rest")
            before = settled[0]
            before.keep("main-before")

            # 1. A click on the page opens the pop-up in a top-level window of its own.
            px, py = reader.centre(page)
            popup = None
            for attempt in range(3):
                click_in(main_wid, px, py)
                try:
                    popup = wait_for(lambda: windows_named("Popup page"), 20, "a window titled 'Popup page'")[0]
                    break
                except AssertionError:
                    if attempt == 2:
                        raise
            if popup == main_wid:
                failures.append("the pop-up's title went to the main window")
            if not is_top_level(popup):
                failures.append("the pop-up window is not a top-level window")
            wx, wy, ww, wh = geometry(popup)
            if not (420 <= ww <= 440 and 320 <= wh <= 380):
                failures.append("the pop-up window is %dx%d, not about 420x320 and its address line" % (ww, wh))

            # 2. Its page's pixels below its address line.
            line = 30
            shown = wait_for(lambda: (lambda p: p if p.share(POPUP, (0, line + 2, ww, wh)) > 0.8 else None)(
                Picture(popup)), 30, "the pop-up page's pixels in its window")
            shown.keep("window")
            if shown.share(POPUP, (0, 0, ww, line - 2)) > 0.05:
                failures.append("the page's pixels reach into the address line")
            first_edge = text_right_edge(shown, line)
            if first_edge < 60:
                failures.append("the address line shows no address (text ends at x %d)" % first_edge)

            # The main window: its toolbar as it was, and no panel drawn in it.
            after = Picture(main_wid)
            after.keep("main-with-popup")
            changed = bars_changed(after, before)
            if changed > 150:
                failures.append("%d pixels of the main window's title bar and toolbar changed when the pop-up "
                                "opened" % changed)
            mx, my, _, _ = geometry(main_wid)
            # Beside the pop-up's own place on the screen, the page is the opener's.
            area = page.get_extents(Atspi.CoordType.WINDOW)
            outside = (area.x + 4, area.y + 4, min(area.x + area.width, wx - mx) - 4, area.y + area.height - 4)
            if after.share(OPENER, outside) < 0.9:
                failures.append("something covers the main window's page beside the pop-up")

            # 3. A click and typing reach the pop-up's page.
            xdotool("windowfocus", "--sync", popup)
            wait_for(lambda: (click_in(popup, ww // 2, wh // 2) or True) and
                     Picture(popup).share(CLICKED, (0, line + 2, ww, wh - 40)) > 0.8, 30,
                     "the pop-up page turned by a click on it")
            xdotool("type", "--delay", "60", "kelvarin")
            wait_for(lambda: windows_named("typed kelvarin"), 20, "the typed text in the pop-up window's title")
            Picture(popup).keep("typed")
            xdotool("key", "Return")
            wait_for(lambda: windows_named("Second"), 20, "the pop-up's next page's title on its window")
            moved = wait_for(lambda: (lambda p: p if p.share(SECOND, (0, line + 2, ww, wh)) > 0.8 else None)(
                Picture(popup)), 30, "the next page's pixels")
            moved.keep("second")
            if text_right_edge(moved, line) <= first_edge:
                failures.append("the address line did not follow the page to its longer address")
            wait_for(lambda: streams() >= 1, 20, "the pop-up page's stream to the site")

            # 4. Closed by its window's close: the window and its browser go.
            close_as_a_window_manager_does(popup)
            wait_for(lambda: not windows_named("Second"), 20, "the pop-up window gone")
            wait_for(lambda: streams() == 0, 30, "the pop-up page's stream ended with its browser")
            if program.poll() is not None:
                failures.append("the program ended with its pop-up")
            elif not windows_named("Kelvarin Browser") and main_wid not in xdotool(
                    "search", "--onlyvisible", "--pid", str(program.pid)).split():
                failures.append("the main window went with the pop-up")

            # 5. Destroyed from outside: the program stays, the pop-up is closed.
            xdotool("windowfocus", "--sync", main_wid)
            again = None
            for attempt in range(3):
                click_in(main_wid, px, py)
                try:
                    again = wait_for(lambda: windows_named("Popup page"), 20, "the pop-up window again")[0]
                    break
                except AssertionError:
                    if attempt == 2:
                        raise
            wait_for(lambda: streams() >= 1, 20, "the second pop-up page's stream to the site")
            destroy_from_outside(again)
            wait_for(lambda: streams() == 0, 30, "the destroyed pop-up's browser gone (its stream ended)")
            if program.poll() is not None:
                raise AssertionError("the program ended (exit code %s) when a pop-up window was destroyed from "
                                     "outside" % program.poll())
            # Frames go on: the main window still answers and still draws.
            wait_for(lambda: Picture(main_wid).share(OPENER, (area.x + 4, area.y + 4, area.x + area.width - 4,
                                                              area.y + area.height - 4)) > 0.9, 30,
                     "the main window drawing its page after the pop-up was destroyed")
            if not main_window_stays(program, main_wid):
                failures.append("the program or its main window ended when a pop-up window was destroyed "
                                "from outside (exit code %s)" % program.poll())
            elif windows_named("Popup page"):
                failures.append("a pop-up window came back after it was destroyed")
        finally:
            stop(program)
    server.shutdown()
    finish(failures, "popup window")


if __name__ == "__main__":
    run_on_own_screen(main)
