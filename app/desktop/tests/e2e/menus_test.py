#!/usr/bin/env python3
"""The real program under the X server of the test run, driven with real X
input (xdotool): the first-run tour covers a fresh profile's window until
Escape ends it (and it stays ended), and the browser menu opened from its
toolbar button navigates the tab to the settings page.

Usage: menus_test.py KELVARIN_EXECUTABLE
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

EXE = sys.argv[1]
WIDTH = 1440  # the window's width at start


def database(data_dir, profile):
    return os.path.join(data_dir, "profiles", profile, "browser.sqlite")


def kv(data_dir, profile, key):
    db = sqlite3.connect(database(data_dir, profile))
    try:
        row = db.execute("SELECT value FROM kv WHERE key = ?", (key,)).fetchone()
    finally:
        db.close()
    return json.loads(row[0]) if row else None


def wait_for(condition, seconds, what):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        try:
            if condition():
                return
        except (sqlite3.Error, OSError, ValueError, TypeError, KeyError, subprocess.CalledProcessError):
            pass
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def xdo(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout.strip()


def main():
    if not os.environ.get("DISPLAY") or not shutil.which("xdotool"):
        print("skipped: needs an X server and xdotool")
        return
    failures = []
    with tempfile.TemporaryDirectory(prefix="kelvarin-menus-") as data_dir:
        env = dict(os.environ, KELVARIN_DATA_DIR=data_dir)
        program = subprocess.Popen([EXE, "--profile", "Menus"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            window = []
            wait_for(lambda: window.append(xdo("search", "--sync", "--onlyvisible", "--pid", str(program.pid))) or True,
                     60, "the window")
            wid = window[-1].split()[0]
            xdo("windowfocus", "--sync", wid)
            # The start-up splash covers the window for its first seconds.
            time.sleep(5.0)
            # 1. Escape ends the tour, and the ended tour is saved.
            xdo("key", "--window", wid, "Escape")
            wait_for(lambda: kv(data_dir, "Menus", "settings")["onboarding_done"] is True, 15,
                     "onboarding_done to be saved")
            time.sleep(1.0)
            # 2. The browser menu: its button is the toolbar's last, 52 px
            # from the window's right edge; "Settings" is its first entry.
            # A busy machine may drop a frame between the clicks, so the
            # pair is tried again (Escape closes a menu left open).
            def on_settings():
                return "kelvarin://settings" in [t["address"] for t in kv(data_dir, "Menus", "session")["tabs"]]
            for attempt in range(3):
                xdo("mousemove", "--window", wid, str(WIDTH - 52), "71", "click", "1")
                time.sleep(1.5)
                xdo("mousemove", "--window", wid, str(WIDTH - 150), "122", "click", "1")
                try:
                    wait_for(on_settings, 8, "the settings page in the session")
                    break
                except AssertionError:
                    if attempt == 2:
                        raise
                    xdo("key", "--window", wid, "Escape")
                    time.sleep(1.0)
        except AssertionError as e:
            failures.append(str(e))
        finally:
            program.terminate()
            try:
                program.wait(timeout=30)
            except subprocess.TimeoutExpired:
                program.kill()
    for f in failures:
        print("FAIL:", f)
    if failures:
        sys.exit(1)
    print("menus end to end: ok")


if __name__ == "__main__":
    main()
