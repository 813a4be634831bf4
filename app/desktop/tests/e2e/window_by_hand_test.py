#!/usr/bin/env python3
"""The browser window by hand: the real program on an X server of the
test's own against loopback sites, driven with real X input (xdotool) on the
controls a screen reader finds by their accessible names (AT-SPI), and
checked from the accessibility tree, the profile and the sites themselves.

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
import subprocess
import sys
import tempfile
import threading
import time

from atspi_support import key, navigate, prompt_takes_presses, run_on_own_screen, tree_of, window_of
from e2e_support import (QuietHandler, finish, offline_profile, send, send_attachment_head, serve, session_addresses, stop,
                         wait_for)

EXE = sys.argv[1]

LINK_COLOUR = (0, 200, 83)
TARGET_COLOUR = (41, 98, 255)

# Not all one byte value, so a truncated or reordered file cannot match.
BIG = bytes((i * 7 + i // 251) % 256 for i in range(8 * 1024 * 1024))
RATE = 160 * 1024  # bytes per second over all of the site's connections


class Throttle:
    """One budget of bytes per second shared by every connection, the count
    of bytes the site has written and of its connections still sending."""

    def __init__(self, rate):
        self.rate = rate  # changed by the walk: under the lock
        self.lock = threading.Lock()
        self.next_at = time.monotonic()
        self.sent = 0
        self.sending = 0

    def take(self, n):
        with self.lock:
            now = time.monotonic()
            at = max(self.next_at, now)
            self.next_at = at + n / self.rate
        time.sleep(max(0.0, at - now))

    def set_rate(self, rate):
        with self.lock:
            self.rate = rate
            self.next_at = min(self.next_at, time.monotonic())

    def opened(self, change):
        with self.lock:
            self.sending += change

    def open_connections(self):
        with self.lock:
            return self.sending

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
        first, last = send_attachment_head(self, "big.bin", len(BIG), headers=(("ETag", "\"big-1\""),))
        at = first
        throttle.opened(1)
        try:
            while at <= last:
                n = min(16 * 1024, last - at + 1)
                throttle.take(n)
                self.wfile.write(BIG[at:at + n])
                throttle.count(n)
                at += n
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            throttle.opened(-1)


def open_in_new_tab(window, base, data_dir, failures):
    page = navigate(window, base + "/links", "Links")
    # The whole page is the link, so a right-click anywhere lands on it.
    for attempt in range(3):
        window.click(page, button="3")
        try:
            item = window.control("menu item", "Open link in new tab", 10, inside="Page menu")
            break
        except AssertionError:
            if attempt == 2:
                raise
            key("Escape")
            page = window.control("document web", "Links")
    window.click(item)
    wait_for(lambda: (base + "/target") in session_addresses(data_dir, "Hand"), 20,
             "the linked page in a tab of the session")
    addresses = session_addresses(data_dir, "Hand")
    if addresses.count(base + "/links") != 1 or len(addresses) != 2:
        failures.append("after Open link in new tab the session holds %s" % addresses)
    # The new tab comes to the front with the linked page.
    window.control("document web", "Target", 20)
    tab = window.control("page tab", "Target")
    if not window.reader.has(tab, window.reader.Atspi.StateType.SELECTED):
        failures.append("the new tab with the linked page is not the selected one")


def pause_and_resume(window, base, home, failures):
    target = os.path.join(home, "Downloads", "big.bin")
    navigate(window, base + "/files", "Files")
    wait_for(lambda: throttle.total() > 64 * 1024, 30, "the download to start")
    # A download's start opens the pop-up by itself; the toolbar's
    # Downloads button closes it and opens it again.
    window.control("push button", "Pause", 30, inside="Downloads")
    window.press_until("push button", "Downloads", lambda: not window.reader.all("push button", "Pause"), 20,
                       "the downloads pop-up closed", inside="Toolbar")
    window.press_until("push button", "Downloads",
                       lambda: window.reader.one("push button", "Pause", inside="Downloads"), 20,
                       "the downloads pop-up with Pause", inside="Toolbar")
    window.press_until("push button", "Pause", lambda: window.reader.one("push button", "Resume", inside="Downloads"),
                       20, "Resume in place of Pause", inside="Downloads")
    # A paused download lets go of its connections; what a connection had
    # on its way when the press came is counted once it has ended.
    wait_for(lambda: throttle.open_connections() == 0, 30, "the download's connections ended after Pause")
    paused_at = throttle.total()
    time.sleep(4.0)  # the span under test itself: nothing may come in it
    if throttle.total() != paused_at:
        failures.append("the site sent %d bytes after Pause" % (throttle.total() - paused_at))
    if paused_at >= len(BIG):
        failures.append("the download was done before Pause was pressed")
        return

    def whole():
        if not os.path.exists(target) or os.path.getsize(target) != len(BIG):
            return False
        with open(target, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    window.press_until("push button", "Resume", lambda: throttle.total() > paused_at, 20,
                       "bytes again after Resume", inside="Downloads")
    # Resumed: the rest need not come slowly.
    throttle.set_rate(64 * RATE)
    digest = wait_for(whole, 90, "the whole file at " + target)
    if digest != hashlib.sha256(BIG).hexdigest():
        failures.append("the resumed file's SHA-256 is %s" % digest)


def answer_permission(window, base, button, expected, failures):
    page = navigate(window, base + "/ask", "Ask")
    before = len(notification_answers)
    # A click the page did not take (it may still be settling in on a busy
    # machine) brings no prompt: as a person would, it is clicked again.
    for attempt in range(3):
        window.click(page)
        try:
            window.control("push button", button, 6)
            prompt_takes_presses()
            break
        except AssertionError:
            if attempt == 2:
                raise AssertionError("no permission prompt with %r after three clicks on the page" % button)
            page = window.control("document web", "Ask")
    try:
        window.press_until("push button", button, lambda: len(notification_answers) > before, 15,
                           "the page's answer after " + button)
    except AssertionError as e:
        failures.append(str(e))
        return
    host, answer = notification_answers[-1]
    if answer != expected:
        failures.append("%s: the page on %s saw %r, not %r" % (button, host, answer, expected))


def main(Atspi):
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
            window = window_of(Atspi, program)
            # The address bar is there once the splash has gone.
            window.control("entry", "Address and search bar", 60)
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
                    print("the accessibility tree after %r:\n%s" % (name, tree_of(window.reader)))
                key("Escape")
        finally:
            stop(program)
    server.shutdown()
    finish(failures, "window by hand")


if __name__ == "__main__":
    run_on_own_screen(main)
