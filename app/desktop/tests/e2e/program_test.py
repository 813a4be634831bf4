#!/usr/bin/env python3
"""The real program under the X server of the test run, against a loopback
site, with a fresh data folder: the page shows in the window's page area, a
program showing a page has no video decoder (FFmpeg) mapped, a second start
hands its address over, a program killed with SIGKILL comes back with its
session and every history row, and the first video loads the decoder module
from beside the program.

Usage: program_test.py KELVARIN_EXECUTABLE
"""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zlib

from e2e_support import finish, history, near, offline_profile, pages_handler, serve, session_addresses, stop, wait_for

EXE = sys.argv[1]
# The page is one known colour with a block of a second one, so a page
# area showing it cannot be mistaken for the browser's own surfaces.
PAGE_COLOUR = (0, 200, 83)
BLOCK_COLOUR = (255, 23, 68)
PAGES = {
    "/": "<html><head><title>First page</title></head>"
         "<body style='margin:0;background:rgb(0,200,83)'>"
         "<div style='position:absolute;left:0;top:0;width:200px;height:120px;background:rgb(255,23,68)'></div>"
         "</body></html>",
    "/second": "<html><head><title>Second page</title></head><body style='background:#2962ff'></body></html>",
}


def read_png(path):
    """RGBA rows of an 8-bit RGBA PNG (what the program writes)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", chunk[:10])
            assert depth == 8 and colour == 6, "expected 8-bit RGBA"
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def pixel(image, x, y):
    width, height, rows = image
    r, g, b, _ = rows[y][x * 4:x * 4 + 4]
    return (r, g, b)


def main():
    server, base = serve(pages_handler(PAGES))
    failures = []

    with tempfile.TemporaryDirectory(prefix="kelvarin-e2e-") as data_dir:
        env = dict(os.environ, KELVARIN_DATA_DIR=data_dir)
        shot = os.path.join(data_dir, "window.png")
        report = os.path.join(data_dir, "report.json")
        # The checks of the screenshot are about the page, so its profile
        # has seen the first-run tour that covers a fresh window.
        offline_profile(EXE, env, data_dir, "Shot", onboarding_done=True)
        offline_profile(EXE, env, data_dir, "Main")

        # 1. The page from --url in the page area of the screenshot.
        run = subprocess.run([EXE, "--profile", "Shot", "--url", base + "/", "--screenshot", shot,
                              "--capture-delay-ms", "20000", "--diagnostics", report],
                             env=env, capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            failures.append("screenshot run exited %d: %s" % (run.returncode, run.stderr[-2000:]))
        elif not os.path.exists(shot):
            failures.append("no screenshot written")
        else:
            image = read_png(shot)
            width, height, _ = image
            # Below the top bar and above the status line, away from the block.
            centre = pixel(image, width // 2, height // 2)
            if not near(centre, PAGE_COLOUR):
                failures.append("page area shows %s, not the page's %s" % (centre, PAGE_COLOUR))
            block = pixel(image, 100 * width // 1440, (64 + 60) * height // 920)
            if not near(block, BLOCK_COLOUR):
                failures.append("page's top-left block shows %s, not %s" % (block, BLOCK_COLOUR))
            if not os.path.exists(report):
                failures.append("no diagnostics report")

        # 2. A second start of an open profile hands its address over.
        first = subprocess.Popen([EXE, "--profile", "Main", "--url", base + "/"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            wait_for(lambda: base + "/" in history(data_dir, "Main"), 60, "the first page's visit")
            # FFmpeg and its codec libraries come only with the first video.
            with open("/proc/%d/maps" % first.pid) as f:
                maps = f.read()
            for lib in ("libavformat", "libavcodec", "libkelvarin-media-decoder"):
                if lib in maps:
                    failures.append("%s is mapped in a program that has played nothing" % lib)
            second = subprocess.run([EXE, "--profile", "Main", base + "/second"], env=env,
                                    capture_output=True, text=True, timeout=30)
            if second.returncode != 0:
                failures.append("hand-off start exited %d: %s" % (second.returncode, second.stderr))
            handed_at = time.monotonic()
            # The running window takes the queue over when it reads it (about
            # every 0.8 s) and opens the address in that same frame.
            queue = os.path.join(data_dir, "profiles", "Main", "open-url.queue")
            wait_for(lambda: not os.path.exists(queue), 10, "the running window to take the queue")
            taken = time.monotonic() - handed_at
            if taken > 1.3:
                failures.append("the handed-over address waited %.1f s" % taken)
            wait_for(lambda: base + "/second" in session_addresses(data_dir, "Main"), 15,
                     "the handed-over address in the session")
            wait_for(lambda: base + "/second" in history(data_dir, "Main"), 30, "the second page's visit")
            before = history(data_dir, "Main")
        finally:
            # The program alone is killed; its Chromium is left to notice.
            first.send_signal(signal.SIGKILL)
            first.wait(timeout=30)
            time.sleep(2.0)
            try:
                os.killpg(first.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

        # 3. After SIGKILL the session and the history are whole.
        after_kill = history(data_dir, "Main")
        if after_kill != before:
            failures.append("history lost rows in the kill: %s -> %s" % (before, after_kill))
        restart_shot = os.path.join(data_dir, "restart.png")
        run = subprocess.run([EXE, "--profile", "Main", "--restarted", "--screenshot", restart_shot,
                              "--capture-delay-ms", "6000"], env=env, capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            failures.append("restart after the kill exited %d: %s" % (run.returncode, run.stderr[-2000:]))
        restored = session_addresses(data_dir, "Main")
        if restored != [base + "/", base + "/second"]:
            failures.append("restored session is %s" % restored)
        if not set(before) <= set(history(data_dir, "Main")):
            failures.append("history rows missing after the restart")

        # 4. The first video brings the decoder module, from beside the program.
        clip = os.path.join(data_dir, "clip.mp4")
        made = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2",
                               "-c:v", "libx264", "-pix_fmt", "yuv420p", clip], capture_output=True, timeout=60)
        if made.returncode != 0:
            failures.append("the test clip could not be made: %s" % made.stderr[-500:])
        else:
            player = "kelvarin://player?src=" + urllib.parse.quote("file://" + clip, safe="")
            video = subprocess.Popen([EXE, "--profile", "Video", "--url", player], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            module = os.path.join(os.path.dirname(os.path.realpath(EXE)), "libkelvarin-media-decoder.so")

            def mapped():
                with open("/proc/%d/maps" % video.pid) as f:
                    return module in f.read()
            try:
                wait_for(mapped, 60, "the decoder module beside the program in a program playing a video")
            except AssertionError as e:
                failures.append(str(e))
            finally:
                stop(video)

    server.shutdown()
    finish(failures, "program end to end")


if __name__ == "__main__":
    main()
