#!/usr/bin/env python3
"""Browsing by hand: the real program under the test's X server against a
loopback site, driven with real X input (xdotool) as a person would: click
the address bar, type an address, press Enter, see the page painted; click a
link and see the next page; Back and Forward; Ctrl+T opens a tab, Ctrl+W
closes one and Ctrl+Shift+T brings it back. Each step is checked from what the
screen shows (xwd) and what the program wrote (history, session), and the
run ends with the program's own screenshot and diagnostics report.

Usage: browsing_test.py KELVARIN_EXECUTABLE
"""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from e2e_support import history as stored_history, near, offline_profile, pages_handler, run, serve, \
    session_addresses, wait_for as poll

EXE = sys.argv[1]
SKIP = 77  # ctest's skip code

FIRST = (0, 200, 83)
NEXT = (41, 98, 255)
PAGES = {
    # The whole page is the link, so a click anywhere on it follows it.
    "/": "<html><head><title>First page</title></head><body style='margin:0'>"
         "<a href='/next' style='display:block;width:100vw;height:100vh;background:rgb(0,200,83)'></a></body></html>",
    "/next": "<html><head><title>Next page</title></head>"
             "<body style='margin:0;background:rgb(41,98,255)'></body></html>",
}


def screen():
    """The X screen as (width, height, pixel(x, y) -> (r, g, b)), from xwd."""
    data = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, check=True).stdout
    h = struct.unpack(">25I", data[:100])
    header, width, height, order, bpp, bpl, ncolors = h[0], h[4], h[5], h[7], h[11], h[12], h[19]
    offset, step = header + ncolors * 12, bpp // 8

    def pixel(x, y):
        p = data[offset + y * bpl + x * step: offset + y * bpl + x * step + 3]
        return (p[2], p[1], p[0]) if order == 0 else (p[0], p[1], p[2])
    return width, height, pixel


def save_screen(path):
    """The X screen as a PNG, to see what a failed step saw."""
    width, height, pixel = screen()
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


STARTED = time.monotonic()


def wait_for(condition, seconds, what):
    """One step: says when it was seen, for a run that fails later, and
    keeps the screen of a step that never came when KELVARIN_SCREENSHOT_DIR
    names a folder."""
    try:
        value = poll(condition, seconds, what)
    except AssertionError:
        if os.environ.get("KELVARIN_SCREENSHOT_DIR"):
            save_screen(os.path.join(os.environ["KELVARIN_SCREENSHOT_DIR"], "browsing-failed.png"))
        raise
    print("%6.1f s  %s" % (time.monotonic() - STARTED, what), flush=True)
    return value


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, capture_output=True, timeout=30)


def main():
    if not os.environ.get("DISPLAY") or not shutil.which("xdotool") or not shutil.which("xwd"):
        print("needs an X server, xdotool and xwd")
        sys.exit(SKIP)
    server, base = serve(pages_handler(PAGES))

    with tempfile.TemporaryDirectory(prefix="kelvarin-hand-", ignore_cleanup_errors=True) as data_dir:
        env = dict(os.environ, KELVARIN_DATA_DIR=data_dir)
        shot = os.path.join(data_dir, "final.png")
        report = os.path.join(data_dir, "report.json")
        # A person who has seen the first-run tour; no filter list is fetched.
        offline_profile(EXE, env, data_dir, "Hand", onboarding_done=True)
        # The program takes its own picture, and then closes, when the steps
        # are done and SIGUSR1 says so: on a loaded machine they have taken
        # 80 s, and a picture taken after a fixed wait closed the window
        # under a later step. The wait itself is never reached.
        program = subprocess.Popen([EXE, "--profile", "Hand", "--screenshot", shot, "--capture-delay-ms", "3600000",
                                    "--diagnostics", report], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, start_new_session=True)
        try:
            window = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "Kelvarin"], capture_output=True,
                                                     text=True).stdout.split(), 30, "the window")[0]
            geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                                      text=True, check=True).stdout
            g = dict(line.split("=") for line in geometry.split())
            wx, wy, ww, wh = int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])
            sw, sh = screen()[:2]
            if wx < 0 or wy < 0 or wx + ww > sw or wy + wh > sh:
                raise AssertionError("the %dx%d window does not fit the %dx%d screen" % (ww, wh, sw, sh))

            def at(x, y):
                return screen()[2](wx + x, wy + y)

            def page():
                return at(ww // 2, (96 + wh) // 2)

            def click(x, y):
                xdotool("mousemove", str(wx + x), str(wy + y))
                xdotool("click", "1")

            def history():
                return stored_history(data_dir, "Hand")

            def session():
                return session_addresses(data_dir, "Hand")

            # 1. Click the address bar, type an address, press Enter.
            click(400, 68)
            xdotool("type", "--delay", "20", base + "/")
            xdotool("key", "Return")
            wait_for(lambda: near(page(), FIRST), 90, "the first page painted")
            wait_for(lambda: base + "/" in history(), 15, "the first page's visit")

            # 2. Click the link on the page.
            click(ww // 2, (96 + wh) // 2)
            wait_for(lambda: near(page(), NEXT), 30, "the next page painted")
            wait_for(lambda: base + "/next" in history(), 15, "the next page's visit")

            # 3. Back and Forward with the toolbar's buttons (after the
            # sidebar toggle).
            click(74, 68)
            wait_for(lambda: near(page(), FIRST), 30, "Back to the first page")
            click(114, 68)
            wait_for(lambda: near(page(), NEXT), 30, "Forward to the next page")

            # 4. Ctrl+T opens a tab: the second tab's light (active) shape.
            second_tab = (210 + 214 + 150, 30)
            xdotool("key", "ctrl+t")
            wait_for(lambda: near(at(*second_tab), (248, 244, 255), 10), 15,
                     "the new tab in the strip")
            wait_for(lambda: session() == [base + "/next", "kelvarin://home"], 20, "two tabs in the session")

            # 5. Ctrl+W on the page's tab closes it; Ctrl+Shift+T brings it
            # back with its page.
            click(300, 30)
            wait_for(lambda: near(page(), NEXT), 15, "the page's tab in front")
            xdotool("key", "ctrl+w")
            wait_for(lambda: session() == ["kelvarin://home"], 20, "the page's tab closed")
            wait_for(lambda: not near(at(*second_tab), (248, 244, 255), 10) and not near(page(), NEXT), 15,
                     "one tab left in the strip")
            xdotool("key", "ctrl+shift+t")
            wait_for(lambda: sorted(session()) == sorted(["kelvarin://home", base + "/next"]), 20,
                     "the closed tab reopened")
            wait_for(lambda: near(page(), NEXT), 60, "the reopened tab's page painted")

            # 6. The program's own screenshot and diagnostics report.
            program.send_signal(signal.SIGUSR1)
            program.wait(timeout=200)
            if program.returncode != 0:
                raise AssertionError("program exited %d: %s" % (program.returncode, program.stderr.read()[-2000:]))
            with open(report) as f:
                diagnostics = json.load(f)
            if diagnostics["page_textures"] < 1 or diagnostics["rendered_frames"] < 1:
                raise AssertionError("no page painted by the end: %s" % diagnostics)
            if not os.path.getsize(shot):
                raise AssertionError("empty screenshot")
        finally:
            if program.poll() is None:
                program.kill()
                program.wait(timeout=30)
            try:
                os.killpg(program.pid, 9)
            except ProcessLookupError:
                pass
    server.shutdown()
    print("browsing by hand: ok")


if __name__ == "__main__":
    run(main)
