#!/usr/bin/env python3
"""The browser window by hand: the real program under the test's X server
against loopback sites, driven with real X input (xdotool) and checked from
the screen (xwd), the profile and the sites themselves.

1. A right-click on a link opens the page menu; "Open link in new tab"
   opens a second tab with the linked page.
2. A slow download is paused from the downloads pop-up: the site sends no
   more bytes; "Resume" finishes it with the right SHA-256.
3. A page asks to show notifications: the permission prompt appears, and
   the page sees "denied" after "Block" and "granted" after "Allow".

Usage: window_by_hand_test.py KELVARIN_EXECUTABLE
"""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

from e2e_support import QuietHandler, finish, near, offline_profile, send, serve, session_addresses, stop, wait_for

EXE = sys.argv[1]
SKIP = 77  # ctest's skip code

LINK_COLOUR = (0, 200, 83)
TARGET_COLOUR = (41, 98, 255)
DANGER = (214, 36, 36)  # the text of "Cancel"
ACCENT = (98, 40, 214)  # the fill of "Resume"
ORANGE = (255, 106, 0)  # the right end of the brand gradient, as on "Allow"
NAVY = (16, 36, 88)  # texts on light fills

# Not all one byte value, so a truncated or reordered file cannot match.
BIG = bytes((i * 7 + i // 251) % 256 for i in range(8 * 1024 * 1024))
RATE = 160 * 1024  # bytes per second over all of the site's connections


class Throttle:
    """One budget of bytes per second shared by every connection, and the
    count of bytes the site has written."""

    def __init__(self, rate):
        self.rate = rate
        self.lock = threading.Lock()
        self.next_at = time.monotonic()
        self.sent = 0

    def take(self, n):
        with self.lock:
            now = time.monotonic()
            at = max(self.next_at, now)
            self.next_at = at + n / self.rate
        time.sleep(max(0.0, at - now))

    def count(self, n):
        with self.lock:
            self.sent += n

    def total(self):
        with self.lock:
            return self.sent


throttle = Throttle(RATE)
notification_answers = []

PAGES = {
    # The whole page is the link, so a right-click anywhere lands on it.
    "/links": "<html><head><title>Links</title></head><body style='margin:0'>"
              "<a href='/target' style='display:block;width:100vw;height:100vh;"
              "background:rgb(%d,%d,%d)'></a></body></html>" % LINK_COLOUR,
    "/target": "<html><head><title>Target</title></head>"
               "<body style='margin:0;background:rgb(%d,%d,%d)'></body></html>" % TARGET_COLOUR,
    "/files": "<html><head><title>Files</title></head><body>"
              "<a id='link' href='/big.bin'>big</a>"
              "<script>setTimeout(function(){document.getElementById('link').click();}, 800);</script>"
              "</body></html>",
    # A click anywhere asks; the answer goes back to the site.
    "/ask": "<html><head><title>Ask</title></head><body style='margin:0;height:100vh;background:#eee'"
            " onclick=\"Notification.requestPermission().then(function(a){"
            "document.title='answer '+a;fetch('/answer?'+a);});\"></body></html>",
}


class Site(QuietHandler):
    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/answer":
            notification_answers.append((self.headers.get("Host", ""), self.path.split("?", 1)[1]))
            send(self, "ok", "text/plain")
            return
        if path == "/big.bin":
            self.send_file()
            return
        body = PAGES.get(path)
        if body is None:
            self.send_error(404)
            return
        send(self, body)

    def send_file(self):
        first, last = 0, len(BIG) - 1
        asked = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if asked:
            first = int(asked.group(1))
            if asked.group(2):
                last = min(int(asked.group(2)), last)
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(BIG)))
        else:
            self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", "attachment; filename=\"big.bin\"")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("ETag", "\"big-1\"")
        self.send_header("Content-Length", str(last - first + 1))
        self.end_headers()
        at = first
        try:
            while at <= last:
                n = min(16 * 1024, last - at + 1)
                throttle.take(n)
                self.wfile.write(BIG[at:at + n])
                throttle.count(n)
                at += n
        except (BrokenPipeError, ConnectionResetError):
            pass


class Window:
    """The program's window on the X screen: pixels from xwd, input from
    xdotool, in window coordinates."""

    def __init__(self, wid):
        self.wid = wid
        g = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", wid).split())
        self.width, self.height = int(g["WIDTH"]), int(g["HEIGHT"])

    def grab(self):
        """The window's pixels now: pixel(x, y) -> (r, g, b)."""
        # The window itself: the root window of a server without a
        # compositor shows none of the window's GL drawing.
        data = subprocess.run(["xwd", "-id", self.wid, "-silent"], capture_output=True, check=True).stdout
        h = struct.unpack(">25I", data[:100])
        header, order, bpp, bpl, ncolors = h[0], h[7], h[11], h[12], h[19]
        offset, step = header + ncolors * 12, bpp // 8

        def pixel(x, y):
            at = offset + y * bpl + x * step
            p = data[at:at + 3]
            return (p[2], p[1], p[0]) if order == 0 else (p[0], p[1], p[2])
        return pixel

    def find(self, colour, box, tolerance=40):
        """The points of `box` (left, top, right, bottom) near `colour`, every second pixel."""
        pixel = self.grab()
        left, top, right, bottom = box
        return [(x, y) for y in range(top, bottom, 2) for x in range(left, right, 2)
                if near(pixel(x, y), colour, tolerance)]

    def click(self, x, y, button="1"):
        # The move first, in a frame of its own, so the window knows where
        # the pointer is when the press comes.
        xdotool("mousemove", "--window", self.wid, str(x), str(y))
        time.sleep(0.4)
        xdotool("click", button)

    def key(self, name):
        xdotool("key", name)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True, timeout=30).stdout


def centre(points):
    return (sum(p[0] for p in points) // len(points), sum(p[1] for p in points) // len(points))


def navigate(window, address):
    """Clicks into the address bar, types the address and presses Enter."""
    # The first press after a while can go to waking the window; a second
    # one in the field only moves its cursor.
    for _ in range(2):
        window.click(window.width // 3, 71)
        time.sleep(0.5)
    # Emptied key by key: the window may wait up to a second between
    # frames, and a chord can fall within one.
    window.key("End")
    xdotool("key", "--delay", "20", "--repeat", "90", "BackSpace")
    xdotool("type", "--delay", "20", address)
    window.key("Return")


def go(window, address, colour, point):
    """Loads the address from the address bar until the page shows its colour
    at the point; a click the window took for something else is tried again."""
    for attempt in range(3):
        navigate(window, address)
        try:
            return wait_for(lambda: near(window.grab()(*point), colour), 15, "%s in %s at %s" % (address, colour, point))
        except AssertionError:
            if attempt == 2:
                raise
            window.key("Escape")


def page_shows(window, colour, point):
    return wait_for(lambda: near(window.grab()(*point), colour), 20, "the page in %s at %s" % (colour, point))


def open_in_new_tab(window, base, data_dir, failures):
    point = (window.width // 2, window.height // 2 + 100)
    go(window, base + "/links", LINK_COLOUR, point)
    window.click(*point, button="3")
    # The menu's first row, "Open link in new tab", hangs at the point.
    row = (point[0] + 60, point[1] + 21)
    try:
        wait_for(lambda: near(window.grab()(row[0] + 150, row[1]), (255, 255, 255), 8), 10, "the page menu")
    except AssertionError as e:
        failures.append(str(e))
        return
    window.click(*row)
    wait_for(lambda: (base + "/target") in session_addresses(data_dir, "Hand"), 20,
             "the linked page in a tab of the session")
    addresses = session_addresses(data_dir, "Hand")
    if addresses.count(base + "/links") != 1 or len(addresses) != 2:
        failures.append("after Open link in new tab the session holds %s" % addresses)
    # The new tab comes to the front with the linked page.
    page_shows(window, TARGET_COLOUR, point)


def pause_and_resume(window, base, home, failures):
    target = os.path.join(home, "Downloads", "big.bin")
    navigate(window, base + "/files")
    # A download that runs shows its ring around the Downloads button; the
    # pop-up opens from that button.
    toolbar = (window.width // 2, 50, window.width, 96)
    wait_for(lambda: throttle.total() > 64 * 1024, 30, "the download to start")
    time.sleep(1.0)
    # The pop-up hangs under the toolbar at the right; its cards start below
    # its title.
    popup = (window.width - 480, 130, window.width, 420)
    button = downloads_button(window, toolbar)

    def cancel_shown():
        window.click(*button)
        return wait_for(lambda: window.find(DANGER, popup, 30), 3, "the pop-up's Cancel button")
    cancel = wait_for(cancel_shown, 15, "the downloads pop-up", also=(AssertionError,))
    # "Pause" is the chip left of "Cancel" on the same row; its text is navy.
    cx, cy = centre(cancel)
    left_of = window.find(NAVY, (cx - 130, cy - 6, min(cancel)[0] - 12, cy + 6), 50)
    if not left_of:
        failures.append("no Pause button left of Cancel in the downloads pop-up")
        return
    window.click(*centre(left_of))
    time.sleep(2.5)  # what was on its way when the press came
    paused_at = throttle.total()
    time.sleep(4.0)
    if throttle.total() != paused_at:
        failures.append("the site sent %d bytes after Pause" % (throttle.total() - paused_at))
    if paused_at >= len(BIG):
        failures.append("the download was done before Pause was pressed")
        return
    # "Resume" takes the row's first place, filled with the accent colour
    # (a darker one while the pointer is on it).
    xdotool("mousemove", "--window", window.wid, str(window.width // 3), str(window.height - 100))
    resume = wait_for(lambda: window.find(ACCENT, (popup[0], cy - 10, popup[2], cy + 10), 16), 10,
                      "the Resume button")
    window.click(*centre(resume))

    def whole():
        if not os.path.exists(target) or os.path.getsize(target) != len(BIG):
            return False
        with open(target, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    digest = wait_for(whole, 90, "the whole file at " + target)
    if digest != hashlib.sha256(BIG).hexdigest():
        failures.append("the resumed file's SHA-256 is %s" % digest)


def downloads_button(window, box):
    """The centre of the ring the running download draws around its button."""
    ring = wait_for(lambda: window.find((120, 90, 220), box, 60), 10, "the downloads ring")
    return centre(ring)


def answer_permission(window, base, button, expected, failures):
    point = (window.width // 2, window.height // 2 + 100)
    go(window, base + "/ask", (238, 238, 238), point)
    before = len(notification_answers)
    # "Allow" is the gradient pill at the prompt's foot: its right end is
    # the brand orange (the badge at the top has orange too, higher up).
    prompt = (0, 90, window.width // 2, window.height // 2)
    # A click the page did not take (it may still be settling in on a busy
    # machine) brings no prompt: as a person would, it is clicked again.
    for attempt in range(3):
        window.click(*point)
        try:
            orange = wait_for(lambda: window.find(ORANGE, prompt, 30), 6, "the permission prompt")
            break
        except AssertionError:
            if attempt == 2:
                raise
    foot = max(p[1] for p in orange)
    allow_row = [p for p in orange if p[1] > foot - 30]
    right = max(p[0] for p in allow_row)
    y = centre(allow_row)[1]
    # Both buttons are 174 px wide, 10 px apart; presses in the prompt's
    # first half second are ignored.
    allow = (right - 60, y)
    block = (right - 87 - 184, y)
    time.sleep(1.0)
    window.click(*(allow if button == "Allow" else block))
    try:
        wait_for(lambda: len(notification_answers) > before, 15, "the page's answer after " + button)
    except AssertionError as e:
        failures.append(str(e))
        return
    host, answer = notification_answers[-1]
    if answer != expected:
        failures.append("%s: the page on %s saw %r, not %r" % (button, host, answer, expected))


def keep(window, name):
    """The window's picture for a failed step, in KELVARIN_E2E_PICTURES when set."""
    folder = os.environ.get("KELVARIN_E2E_PICTURES")
    if folder:
        with open(os.path.join(folder, name.replace(" ", "-") + ".xwd"), "wb") as f:
            f.write(subprocess.run(["xwd", "-id", window.wid, "-silent"], capture_output=True).stdout)


def main():
    if not os.environ.get("DISPLAY") or not shutil.which("xdotool") or not shutil.which("xwd"):
        print("needs an X server, xdotool and xwd")
        sys.exit(SKIP)
    screen = xdotool("getdisplaygeometry").split()
    if int(screen[0]) < 1440 or int(screen[1]) < 920:
        print("needs a screen the window fits on (1440 x 920), e.g. xvfb-run -s '-screen 0 1920x1080x24'")
        sys.exit(SKIP)
    server, base = serve(Site)
    port = server.server_address[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="kelvarin-window-", ignore_cleanup_errors=True) as data_dir:
        home = os.path.join(data_dir, "home")
        os.makedirs(home)
        env = dict(os.environ, KELVARIN_DATA_DIR=data_dir, HOME=home, USERPROFILE=home)
        offline_profile(EXE, env, data_dir, "Hand", onboarding_done=True)
        program = subprocess.Popen([EXE, "--profile", "Hand"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        try:
            wid = wait_for(lambda: xdotool("search", "--onlyvisible", "--pid", str(program.pid)).split(), 60,
                           "the window")[0]
            xdotool("windowfocus", "--sync", wid)
            window = Window(wid)
            time.sleep(4.0)  # the splash
            for name, step in (
                    ("open in new tab", lambda: open_in_new_tab(window, base, data_dir, failures)),
                    ("pause and resume", lambda: pause_and_resume(window, base, home, failures)),
                    ("block", lambda: answer_permission(window, base, "Block", "denied", failures)),
                    # Another site, so the answer given to the first one does not count.
                    ("allow", lambda: answer_permission(window, "http://localhost:%d" % port, "Allow", "granted",
                                                        failures))):
                try:
                    step()
                except AssertionError as e:
                    failures.append("%s: %s" % (name, e))
                    keep(window, name)
                window.key("Escape")
        finally:
            stop(program)
    server.shutdown()
    finish(failures, "window by hand")


if __name__ == "__main__":
    main()
