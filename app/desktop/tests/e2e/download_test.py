#!/usr/bin/env python3
"""The real program downloads a linked file: a page on a loopback site sets a
cookie and follows a link to a file; the file arrives in the download folder
whole (its SHA-256 matches what the site served) and the site saw the cookie.

Usage: download_test.py KELVARIN_EXECUTABLE
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import time

from e2e_support import QuietHandler, finish, link_clicking_page, offline_profile, send, serve, stop

EXE = sys.argv[1]
# Not all one byte value, so a truncated or reordered file cannot match.
FILE = bytes((i * 7 + i // 251) % 256 for i in range(300_000))
COOKIE = "dl_token=b7f1c2"
seen_cookies = []

PAGE = link_clicking_page("Files", "/files/report.bin", "report")


class Site(QuietHandler):
    def do_GET(self):
        if self.path == "/":
            send(self, PAGE, headers=[("Set-Cookie", COOKIE + "; Path=/")])
            return
        if self.path.startswith("/files/report.bin"):
            cookie = self.headers.get("Cookie", "")
            seen_cookies.append(cookie)
            if COOKIE not in cookie:
                self.send_error(403)
                return
            send(self, FILE, "application/octet-stream",
                 [("Content-Disposition", "attachment; filename=\"report.bin\"")])
            return
        self.send_error(404)


def main():
    server, base = serve(Site)
    failures = []
    with tempfile.TemporaryDirectory(prefix="kelvarin-e2e-dl-") as home:
        data_dir = os.path.join(home, "data")
        env = dict(os.environ, KELVARIN_DATA_DIR=data_dir, HOME=home, USERPROFILE=home)
        target = os.path.join(home, "Downloads", "report.bin")
        offline_profile(EXE, env, data_dir, "Files")
        program = subprocess.Popen([EXE, "--profile", "Files", "--url", base + "/"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        try:
            until = time.monotonic() + 90
            digest = None
            while time.monotonic() < until:
                if program.poll() is not None:
                    failures.append("the program exited %d" % program.returncode)
                    break
                if os.path.exists(target) and os.path.getsize(target) == len(FILE):
                    with open(target, "rb") as f:
                        digest = hashlib.sha256(f.read()).hexdigest()
                    if digest == hashlib.sha256(FILE).hexdigest():
                        break
                time.sleep(0.2)
            else:
                failures.append("no whole file at %s (found: %s)" % (
                    target, os.listdir(os.path.dirname(target)) if os.path.isdir(os.path.dirname(target)) else "none"))
            if digest is not None and digest != hashlib.sha256(FILE).hexdigest():
                failures.append("the file's SHA-256 is %s" % digest)
            if not any(COOKIE in c for c in seen_cookies):
                failures.append("the site never saw its cookie: %s" % seen_cookies)
        finally:
            stop(program)
    server.shutdown()
    finish(failures, "download end to end")


if __name__ == "__main__":
    main()
