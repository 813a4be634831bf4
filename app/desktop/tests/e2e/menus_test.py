#!/usr/bin/env python3
"""The real program on an X server of its own, driven with real X input
(xdotool) at controls found by name over AT-SPI: the first-run tour covers a
fresh profile's window until Escape ends it (and it stays ended), and the
browser menu opened from its toolbar button navigates the tab to the
settings page.

Usage: menus_test.py KELVARIN_EXECUTABLE
"""
import os
import subprocess
import sys
import tempfile

from atspi_support import key, run_on_own_screen, tree_of, window_of
from e2e_support import finish, kv, offline_profile, session_addresses, stop

EXE = sys.argv[1]


def named(reader, name):
    return [o for o, _ in reader.objects() if o.get_name() == name]


def tour_ends_on_escape(window, data_dir):
    # The tour shows once the start-up splash has gone.
    window.until(lambda: named(window.reader, "Skip tour"), 60, "the tour's Skip tour")
    for attempt in range(3):
        key("Escape")
        try:
            window.until(lambda: kv(data_dir, "Menus", "settings")["onboarding_done"] is True, 10,
                         "onboarding_done to be saved")
            break
        except AssertionError:
            if attempt == 2:
                raise
            print("Escape again: the tour is not ended yet", flush=True)
    window.until(lambda: not named(window.reader, "Skip tour"), 10, "the tour gone from the window")


def menu_opens_settings(window, data_dir):
    window.press_until("push button", "Browser menu",
                       lambda: window.reader.one("menu item", "Settings", inside="Browser menu"), 30,
                       "the browser menu's Settings")
    window.press_until("menu item", "Settings",
                       lambda: "kelvarin://settings" in session_addresses(data_dir, "Menus"), 30,
                       "the settings page in the session", inside="Browser menu")


def main(Atspi):
    failures = []
    with tempfile.TemporaryDirectory(prefix="kelvarin-menus-", ignore_cleanup_errors=True) as data_dir:
        env = dict(os.environ, KELVARIN_DATA_DIR=data_dir)
        # Made as the other by-hand tests make theirs, off the network; the
        # tour is still to come.
        offline_profile(EXE, env, data_dir, "Menus")
        log = open(os.path.join(data_dir, "program.log"), "w")
        program = subprocess.Popen([EXE, "--profile", "Menus"], env=env, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            window = window_of(Atspi, program)
            for name, step in (("tour", lambda: tour_ends_on_escape(window, data_dir)),
                               ("menu", lambda: menu_opens_settings(window, data_dir))):
                try:
                    step()
                except AssertionError as e:
                    failures.append("%s: %s" % (name, e))
                    print("the accessibility tree after %r:\n%s" % (name, tree_of(window.reader)))
        except AssertionError as e:  # no window
            failures.append(str(e))
        finally:
            stop(program)
            log.close()
        if failures:
            with open(os.path.join(data_dir, "program.log"), errors="replace") as f:
                print("the program said:\n" + f.read()[-4000:])
    finish(failures, "menus end to end")


if __name__ == "__main__":
    run_on_own_screen(main)
