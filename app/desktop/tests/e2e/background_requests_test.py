#!/usr/bin/env python3
"""Nothing goes out that nobody asked for: the real program, in a network of
the test's own whose one name server is the test's recorder, keeps a
loopback page open for 65 s (Chromium's update checks came about once a
minute, its network-time and account look-ups at start).

1. Default settings: the names asked are exactly the hosts the settings
   call for: the enabled filter lists and the Shield's threat-list feed
   (site blocking and the download scan read its lists). The home page is
   never shown, so no shortcut icon is fetched. None of Chromium's own.
2. Suggestions, the spam check, shortcut icons, every Shield switch and
   every filter list off: no name at all.

Usage: background_requests_test.py KELVARIN_EXECUTABLE
"""
import os
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from e2e_support import QuietHandler, change_settings, finish, kv, send, serve, stop, wait_for
from netns_support import run_in_own_network

EXE = sys.argv[1]
OPEN_FOR = 65  # seconds the page stays open
LOADED = threading.Event()

QUIET = {
    "search_suggestions": False, "spam_check": False, "auto_shortcut_icons": False, "filter_lists": [],
    "shield_block_sites": False, "shield_warn_pages": False, "shield_scan_downloads": False,
    "shield_use_defender": False, "shield_auto_quarantine": False, "shield_adult_warning": False,
}
SHIELD_HOSTS = {"urlhaus.abuse.ch", "bazaar.abuse.ch"}


class Site(QuietHandler):
    def do_GET(self):
        if self.path.startswith("/seen"):
            LOADED.set()
            send(self, "", "image/png", [("Cache-Control", "no-store")])
            return
        send(self, "<html><head><title>Quiet</title></head><body>A page on loopback.<img src='/seen'></body></html>")


def host(address):
    return (urllib.parse.urlsplit(address).hostname or "").lower()


def called_for(settings):
    """The names the stored settings call for in a run on a loopback page."""
    names = {host(f["url"]) for f in settings["filter_lists"] if f.get("enabled")}
    if settings["shield_block_sites"] or settings["shield_scan_downloads"]:
        names |= SHIELD_HOSTS
    return names


def make_profile(env, data_dir, profile, address):
    """A profile made by a start too short for any fetch, with every default.
    Made on the page, so its session holds no home page, whose shortcut
    icons the next start would fetch only if it happened to draw it."""
    subprocess.run([EXE, "--profile", profile, "--url", address, "--screenshot",
                    os.path.join(data_dir, profile + "-made.png"), "--capture-delay-ms", "300"],
                   env=env, capture_output=True, timeout=120)


def names_asked_with_page_open(env, profile, address, names):
    names.clear()
    LOADED.clear()
    program = subprocess.Popen([EXE, "--profile", profile, "--url", address], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wait_for(LOADED.is_set, 120, "the loopback page in %s" % profile)
        time.sleep(OPEN_FOR)  # the span under test itself, not a wait for a state
    finally:
        stop(program)
    return set(names.names())


def main(names):
    server, base = serve(Site)
    failures = []
    with tempfile.TemporaryDirectory(prefix="kelvarin-e2e-quiet-") as data_dir:
        home = os.path.join(data_dir, "home")
        os.makedirs(home)
        env = dict(os.environ, KELVARIN_DATA_DIR=data_dir, HOME=home)
        for profile, values in (("Defaults", {}), ("Quiet", QUIET)):
            make_profile(env, data_dir, profile, base + "/page")
            if values:
                change_settings(data_dir, profile, **values)
            settings = kv(data_dir, profile, "settings")
            expected = called_for(settings)
            asked = names_asked_with_page_open(env, profile, base + "/page", names)
            print("%s asked for %s" % (profile, sorted(asked)))
            if asked - expected:
                failures.append("%s: names nobody asked for: %s" % (profile, sorted(asked - expected)))
            if expected - asked:
                failures.append("%s: names the settings call for were not asked: %s"
                                % (profile, sorted(expected - asked)))
    server.shutdown()
    finish(failures, "background requests")


if __name__ == "__main__":
    run_in_own_network(main)
