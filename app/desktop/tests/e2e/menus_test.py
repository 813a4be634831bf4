#!/usr/bin/env python3
"""The real program under the X server of the test run, driven with real X
input (xdotool): the first-run tour covers a fresh profile's window until
Escape ends it (and it stays ended), and the browser menu opened from its
toolbar button navigates the tab to the settings page.

Usage: menus_test.py KELVARIN_EXECUTABLE
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_support import finish, kv, session_addresses, wait_for

EXE = sys.argv[1]
WIDTH = 1440  # the window's width at start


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
                return "kelvarin://settings" in session_addresses(data_dir, "Menus")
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
    finish(failures, "menus end to end")


if __name__ == "__main__":
    main()
