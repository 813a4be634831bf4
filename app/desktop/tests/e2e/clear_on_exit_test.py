#!/usr/bin/env python3
"""The real program closing with the clear-on-exit settings on: the next
start has no history, sends no cookie and fetches the cached script again.
The closing window shows only its home page, so no page of the engine is
open when the clears are asked for. A second profile with the settings off
is the control: there the cookie comes back and the script is served from
the cache.

Usage: clear_on_exit_test.py KELVARIN_EXECUTABLE
"""
import os
import signal
import subprocess
import sys
import tempfile
import threading

from e2e_support import QuietHandler, change_settings, finish, history, offline_profile, send, serve, wait_for

EXE = sys.argv[1]
SEEN = {"cookies": {}, "script_fetches": {}, "loaded": {}}
LOCK = threading.Lock()


class Site(QuietHandler):
    def do_GET(self):
        # "/visit/NAME", "/check/NAME", "/cached/NAME.js", "/loaded/PAGE/NAME":
        # NAME is the profile. A page asks for "/loaded/PAGE/NAME" only once its
        # script has run, from the cache or the site.
        parts = self.path.split("?")[0].strip("/").split("/")
        kind_of_page = parts[0]
        profile = parts[1] if len(parts) > 1 else ""
        if profile.endswith(".js"):
            profile = profile[:-3]
        headers = []
        if kind_of_page in ("visit", "check"):
            if kind_of_page == "check":
                with LOCK:
                    SEEN["cookies"][profile] = self.headers.get("Cookie", "")
            else:
                headers.append(("Set-Cookie", "kept=yes; Max-Age=86400; Path=/"))
            body = ("<html><head><title>%s</title><script src='/cached/%s.js'></script></head>"
                    "<body>%s<img src='/loaded/%s/%s'></body></html>"
                    % (kind_of_page, profile, kind_of_page, kind_of_page, profile))
            kind = "text/html"
        elif kind_of_page == "loaded" and len(parts) == 3:
            with LOCK:
                SEEN["loaded"][parts[1] + "/" + parts[2]] = True
            body = ""
            kind = "image/png"
            headers.append(("Cache-Control", "no-store"))
        elif kind_of_page == "cached":
            with LOCK:
                SEEN["script_fetches"][profile] = SEEN["script_fetches"].get(profile, 0) + 1
            body = "window.cached = 1;"
            headers.append(("Cache-Control", "public, max-age=86400"))
            kind = "application/javascript"
        else:
            self.send_error(404)
            return
        send(self, body, kind, headers)


def set_clear_on_exit(data_dir, profile, on):
    change_settings(data_dir, profile, clear_history_on_exit=on, clear_cache_on_exit=on, clear_cookies_on_exit=on)


def loaded(page, profile):
    with LOCK:
        return SEEN["loaded"].get(page + "/" + profile, False)


def run(env, data_dir, profile, address, failures, until=None):
    """One start of the program on `address`. With `until`, the program stays
    until that holds, however long a loaded machine takes, and SIGUSR1 then
    has it take its picture and close; without, it closes once started."""
    shot = os.path.join(data_dir, profile + ".png")
    program = subprocess.Popen([EXE, "--profile", profile, "--url", address, "--screenshot", shot,
                                "--capture-delay-ms", "3600000" if until else "3000"],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    if until:
        try:
            wait_for(until, 120, "%s on %s" % (profile, address))
        except AssertionError as e:
            failures.append(str(e))
        program.send_signal(signal.SIGUSR1)
    try:
        said = program.communicate(timeout=180)[1]
        if program.returncode != 0:
            failures.append("%s run for %s exited %d: %s" % (profile, address, program.returncode, said[-2000:]))
    except subprocess.TimeoutExpired:
        os.killpg(program.pid, signal.SIGKILL)
        program.communicate()
        failures.append("%s run for %s did not close" % (profile, address))


def main():
    server, base = serve(Site)
    failures = []

    with tempfile.TemporaryDirectory(prefix="kelvarin-e2e-clear-") as data_dir:
        env = dict(os.environ, KELVARIN_DATA_DIR=data_dir)
        for profile, clear in (("Clears", True), ("Keeps", False)):
            offline_profile(EXE, env, data_dir, profile)
            # The visit is done once its page has run its script and is in the history.
            run(env, data_dir, profile, base + "/visit/" + profile, failures,
                until=lambda: loaded("visit", profile) and base + "/visit/" + profile in history(data_dir, profile))
            set_clear_on_exit(data_dir, profile, clear)
            run(env, data_dir, profile, "kelvarin://home", failures)
            set_clear_on_exit(data_dir, profile, False)
            visited = history(data_dir, profile)
            if clear and visited:
                failures.append("history left after closing with clear-on-exit: %s" % visited)
            if not clear and base + "/visit/" + profile not in visited:
                failures.append("the control profile has no history of its visit: %s" % visited)
            # The next start: is anything of the visit still there?
            run(env, data_dir, profile, base + "/check/" + profile, failures, until=lambda: loaded("check", profile))

        with LOCK:
            cookies = dict(SEEN["cookies"])
            fetches = dict(SEEN["script_fetches"])
        if "kept=yes" not in cookies.get("Keeps", ""):
            failures.append("control: the cookie did not come back (%r), so the check proves nothing"
                            % cookies.get("Keeps"))
        if fetches.get("Keeps") != 1:
            failures.append("control: the cached script was fetched %s times, not once" % fetches.get("Keeps"))
        if "kept=yes" in cookies.get("Clears", "kept=yes"):
            failures.append("the cookie came back after closing with clear-on-exit: %r" % cookies.get("Clears"))
        if fetches.get("Clears") != 2:
            failures.append("the cached script was fetched %s times after clearing the cache, not twice"
                            % fetches.get("Clears"))
        if os.path.exists(os.path.join(data_dir, "profiles", "Clears", "clear-on-exit.pending")):
            failures.append("a clear is still owed after the exits")

    server.shutdown()
    finish(failures, "clear on exit end to end")


if __name__ == "__main__":
    main()
