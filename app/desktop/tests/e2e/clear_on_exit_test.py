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
import subprocess
import sys
import tempfile
import threading

from e2e_support import QuietHandler, change_settings, finish, history, offline_profile, send, serve

EXE = sys.argv[1]
SEEN = {"cookies": {}, "script_fetches": {}}
LOCK = threading.Lock()


class Site(QuietHandler):
    def do_GET(self):
        # "/visit/NAME", "/check/NAME", "/cached/NAME.js": NAME is the profile.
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
                    "<body>%s</body></html>" % (kind_of_page, profile, kind_of_page))
            kind = "text/html"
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


def run(env, data_dir, profile, address, failures, delay_ms=9000):
    shot = os.path.join(data_dir, profile + ".png")
    done = subprocess.run([EXE, "--profile", profile, "--url", address, "--screenshot", shot,
                           "--capture-delay-ms", str(delay_ms)],
                          env=env, capture_output=True, text=True, timeout=180)
    if done.returncode != 0:
        failures.append("%s run for %s exited %d: %s" % (profile, address, done.returncode, done.stderr[-2000:]))


def main():
    server, base = serve(Site)
    failures = []

    with tempfile.TemporaryDirectory(prefix="kelvarin-e2e-clear-") as data_dir:
        env = dict(os.environ, KELVARIN_DATA_DIR=data_dir)
        for profile, clear in (("Clears", True), ("Keeps", False)):
            offline_profile(EXE, env, data_dir, profile)
            run(env, data_dir, profile, base + "/visit/" + profile, failures)
            set_clear_on_exit(data_dir, profile, clear)
            run(env, data_dir, profile, "kelvarin://home", failures, delay_ms=3000)
            set_clear_on_exit(data_dir, profile, False)
            visited = history(data_dir, profile)
            if clear and visited:
                failures.append("history left after closing with clear-on-exit: %s" % visited)
            if not clear and base + "/visit/" + profile not in visited:
                failures.append("the control profile has no history of its visit: %s" % visited)
            # The next start: is anything of the visit still there?
            run(env, data_dir, profile, base + "/check/" + profile, failures)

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
