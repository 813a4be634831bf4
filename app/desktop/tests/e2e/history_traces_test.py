#!/usr/bin/env python3
"""Cleared history leaves no trace in the profile folder: the real program
on an X server of the test's own visits a loopback page whose address holds
a token (the page and its script cacheable), and a byte search of the whole
profile folder (as bytes and as UTF-16) looks for the token afterwards.
Before each clear the token must have reached the engine's disk cache, or
the search proves nothing.

1. The page's tab closed and "Clear all history" pressed on the history
   page: the token leaves the profile while the program runs, and it is
   still gone after a clean exit.
2. Only "Clear history when Kelvarin closes" on: gone after the exit.
3. Clear history, cache and cookies when Kelvarin closes, and the program
   killed (SIGKILL) with the page open: at the next start the token is gone
   by the time the window is up, before any page is loaded.

Usage: history_traces_test.py KELVARIN_EXECUTABLE
"""
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading

from atspi_support import ADDRESS_BAR, Reader, Window, application_of, glib_error, key, run_on_own_screen, tree_of, type_into, xdotool
from e2e_support import (QuietHandler, finish, history, holding, offline_profile, send, serve, session_addresses,
                         wait_for)

EXE = sys.argv[1]
LOADED = set()
LOCK = threading.Lock()


class Site(QuietHandler):
    def do_GET(self):
        path, _, query = self.path.partition("?")
        cache = [("Cache-Control", "public, max-age=86400")]
        if path == "/visit":
            send(self, "<html><head><title>Visit</title><script src='/app.js?%s'></script></head>"
                       "<body>visited<img src='/loaded?%s'></body></html>" % (query, query), headers=cache)
        elif path == "/app.js":
            send(self, "window.seen = %r;" % query, "application/javascript", cache)
        elif path == "/loaded":
            with LOCK:
                LOADED.add(query)
            send(self, "", "image/png", [("Cache-Control", "no-store")])
        else:
            self.send_error(404)


def loaded(token):
    with LOCK:
        return "token=" + token in LOADED


def files_holding(folder, token):
    """The files under the folder that hold the token, relative to it; for
    the profile database, also the records that hold it."""
    found = sorted(os.path.relpath(p, folder) for p in holding([folder], token, utf16=True))
    if "browser.sqlite" in found:
        try:
            db = sqlite3.connect("file:%s?mode=ro" % os.path.join(folder, "browser.sqlite"), uri=True)
            try:
                keys = [r for r in db.execute("SELECT key, value FROM kv WHERE instr(value, ?)", (token,))]
                rows = [r[0] for r in db.execute("SELECT url FROM history WHERE instr(url, ?)", (token,))]
            finally:
                db.close()
            found.append("(records: kv %s, history %s)" % (keys, rows))
        except sqlite3.Error as e:
            found.append("(records unread: %s)" % e)
    return found


def start(env, data_dir, profile, address):
    """The program in its test mode: SIGUSR1 later has it take its picture and
    close as a user's close does."""
    return subprocess.Popen([EXE, "--profile", profile, "--url", address, "--screenshot",
                             os.path.join(data_dir, profile + ".png"), "--capture-delay-ms", "3600000"],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)


def close(program, what, failures):
    program.send_signal(signal.SIGUSR1)
    try:
        program.wait(timeout=180)
        if program.returncode != 0:
            failures.append("%s: the program exited %d" % (what, program.returncode))
    except subprocess.TimeoutExpired:
        os.killpg(program.pid, signal.SIGKILL)
        program.wait()
        failures.append("%s: the program did not close" % what)


def kill(program):
    try:
        os.killpg(program.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    program.wait()


def visit(env, data_dir, profile, base, token):
    """Starts the program on the token's page and waits until the page ran,
    is in the history and has reached the engine's disk cache."""
    folder = os.path.join(data_dir, "profiles", profile)
    address = base + "/visit?token=" + token
    program = start(env, data_dir, profile, address)
    try:
        wait_for(lambda: loaded(token) and address in history(data_dir, profile), 120, "the visit in " + profile)
        wait_for(lambda: any(p.startswith("engine") for p in files_holding(folder, token)), 60,
                 "the visit in the engine's disk cache of " + profile)
    except AssertionError:
        kill(program)
        raise
    return program, folder


def window_of(Atspi, program):
    wid = wait_for(lambda: xdotool("search", "--onlyvisible", "--pid", str(program.pid)).split(), 60, "the window")[0]
    xdotool("windowfocus", "--sync", wid)
    app = wait_for(lambda: application_of(Atspi, program.pid), 60, "the program on the accessibility bus",
                   also=(glib_error(),))
    window = Window(wid, Reader(Atspi, app))
    window.control("entry", ADDRESS_BAR, 60)
    return window


def clear_on_history_page(Atspi, env, data_dir, base, failures):
    token = "tok3n-page-5b9f1c"
    offline_profile(EXE, env, data_dir, "Page", onboarding_done=True)
    program, folder = visit(env, data_dir, "Page", base, token)
    try:
        window = window_of(Atspi, program)
        for attempt in range(3):
            try:
                type_into(window, window.control("entry", ADDRESS_BAR), ADDRESS_BAR, "kelvarin://history",
                          "the address bar")
                key("Return")
                window.control("push button", "Clear all history", 30)
                break
            except AssertionError:
                if attempt == 2:
                    raise
                key("Escape")
        # The page's own tab is closed first: an open tab's address is kept
        # for the session by choice. The history page opened in a tab of its
        # own, after it in the strip.
        for attempt in range(3):
            closers = window.until(lambda: window.reader.all("push button", "Close tab"), 15, "the close buttons")
            if len(closers) != 2:
                raise AssertionError("%d close buttons for the page's and the history's tabs" % len(closers))
            window.click(closers[0])
            try:
                window.until(lambda: len(window.reader.all("push button", "Close tab")) == 1, 10, "one tab left")
                break
            except AssertionError:
                if attempt == 2:
                    raise
        window.until(lambda: session_addresses(data_dir, "Page") == ["kelvarin://history"], 30,
                     "only the history page's tab in the session")
        window.press_until("push button", "Clear all history", lambda: not history(data_dir, "Page"), 60,
                           "an empty history")
        try:
            # The engine deletes its entries on its own threads.
            wait_for(lambda: not files_holding(folder, token), 60, "the token to leave the profile")
        except AssertionError:
            failures.append("history page: the cleared address is still in %s while the program runs"
                            % files_holding(folder, token))
    except AssertionError as e:
        failures.append("history page: %s" % e)
        print(tree_of(window.reader) if "window" in locals() else "(no window)")
    close(program, "history page", failures)
    if files_holding(folder, token):
        failures.append("history page: the cleared address is in %s after the exit" % files_holding(folder, token))


def clear_history_on_exit(env, data_dir, base, failures):
    token = "tok3n-exit-8d2e47"
    # No restored tabs: the open page's address is kept for them by choice.
    offline_profile(EXE, env, data_dir, "Exit", clear_history_on_exit=True, restore_session=False)
    program, folder = visit(env, data_dir, "Exit", base, token)
    close(program, "history on exit", failures)
    if history(data_dir, "Exit"):
        failures.append("history on exit: history left: %s" % history(data_dir, "Exit"))
    if files_holding(folder, token):
        failures.append("history on exit: the address is in %s after the exit" % files_holding(folder, token))


def killed_with_clear_on_exit(Atspi, env, data_dir, base, failures):
    token = "tok3n-kill-1c7a90"
    # No restored tabs: those would bring the address back by choice.
    offline_profile(EXE, env, data_dir, "Killed", clear_history_on_exit=True, clear_cache_on_exit=True,
                    clear_cookies_on_exit=True, restore_session=False)
    program, folder = visit(env, data_dir, "Killed", base, token)
    kill(program)
    if not files_holding(folder, token):
        failures.append("killed: the token was not in the profile after the kill, so the check proves nothing")
    program = start(env, data_dir, "Killed", "kelvarin://home")
    try:
        window_of(Atspi, program)
        if files_holding(folder, token):
            failures.append("killed: at the next start the address is still in %s" % files_holding(folder, token))
    except AssertionError as e:
        failures.append("killed: %s" % e)
    close(program, "killed", failures)


def main(Atspi):
    server, base = serve(Site)
    failures = []
    with tempfile.TemporaryDirectory(prefix="kelvarin-e2e-traces-", ignore_cleanup_errors=True) as data_dir:
        home = os.path.join(data_dir, "home")
        os.makedirs(home)
        env = dict(os.environ, KELVARIN_DATA_DIR=data_dir, HOME=home)
        for name, step in (("history page", lambda: clear_on_history_page(Atspi, env, data_dir, base, failures)),
                           ("history on exit", lambda: clear_history_on_exit(env, data_dir, base, failures)),
                           ("killed", lambda: killed_with_clear_on_exit(Atspi, env, data_dir, base, failures))):
            try:
                step()
            except AssertionError as e:
                failures.append("%s: %s" % (name, e))
    server.shutdown()
    finish(failures, "history traces")


if __name__ == "__main__":
    run_on_own_screen(main)
