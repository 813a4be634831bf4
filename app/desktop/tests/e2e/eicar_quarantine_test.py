#!/usr/bin/env python3
"""The real program following a page's link to the EICAR test file with
automatic quarantine on: the download is scanned when it completes and ends
in the profile's quarantine, not in the download folder.

Usage: eicar_quarantine_test.py KELVARIN_EXECUTABLE
"""
import glob
import json
import os
import subprocess
import sys
import tempfile
import time

from e2e_support import QuietHandler, finish, link_clicking_page, offline_profile, send, serve, stop

EXE = sys.argv[1]
# In two halves, so no file of the repository holds the test string whole.
EICAR = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$" + b"EICAR-STANDARD-" + b"ANTIVIRUS-TEST-FILE!$H+H*"


PAGE = link_clicking_page("Test file", "/eicar.com", "the test file")


class Site(QuietHandler):
    def do_GET(self):
        if self.path == "/":
            send(self, PAGE)
            return
        if self.path.split("?")[0] != "/eicar.com":
            self.send_error(404)
            return
        send(self, EICAR, "application/octet-stream", [("Content-Disposition", "attachment; filename=eicar.com")])

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(EICAR)))
        self.end_headers()


def main():
    server, base = serve(Site)
    failures = []

    with tempfile.TemporaryDirectory(prefix="kelvarin-e2e-eicar-") as data_dir:
        env = dict(os.environ, KELVARIN_DATA_DIR=data_dir)
        downloads = os.path.join(data_dir, "Downloads")
        profile_dir = os.path.join(data_dir, "profiles", "Shield")
        # Its downloads go to a folder of the test's, and ClamAV stays out.
        offline_profile(EXE, env, data_dir, "Shield", download_dir=downloads, shield_use_defender=False,
                        shield_auto_quarantine=True, shield_scan_downloads=True)

        program = subprocess.Popen([EXE, "--profile", "Shield", "--url", base + "/"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        quarantine = os.path.join(profile_dir, "quarantine")
        try:
            until = time.monotonic() + 120
            while time.monotonic() < until and program.poll() is None:
                if glob.glob(os.path.join(quarantine, "*.json")):
                    time.sleep(1.0)  # the frame that removes it from the list
                    break
                time.sleep(0.2)
            if program.poll() is not None:
                failures.append("the program exited %d" % program.returncode)
        finally:
            stop(program)
        left = [f for f in glob.glob(os.path.join(downloads, "**"), recursive=True) if os.path.isfile(f)]
        if left:
            failures.append("files left in the download folder: %s" % left)
        records = glob.glob(os.path.join(profile_dir, "quarantine", "*.json"))
        kept = glob.glob(os.path.join(profile_dir, "quarantine", "*.qtn"))
        if len(records) != 1 or len(kept) != 1:
            failures.append("quarantine holds %d records and %d files, not one of each" % (len(records), len(kept)))
        else:
            with open(records[0]) as f:
                record = json.load(f)
            if record.get("source_url") != base + "/eicar.com":
                failures.append("the quarantine record names %r as the source" % record.get("source_url"))
            with open(kept[0], "rb") as f:
                if EICAR in f.read():
                    failures.append("the quarantined copy is kept unmasked")

    server.shutdown()
    finish(failures, "EICAR quarantine end to end")


if __name__ == "__main__":
    main()
