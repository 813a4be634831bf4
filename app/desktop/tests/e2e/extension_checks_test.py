#!/usr/bin/env python3
"""Extensions that must not be shown as running, by hand: the real program
under the test's X server, its data folder at a path that holds a comma,
driven with real X input (xdotool) on controls found by their accessible
names, as a person would.

1. A keyed extension made here is loaded from its folder through the
   extensions page.
2. A folder whose content script is a link, and one whose manifest names a
   missing file, are refused with a sentence naming the file; nothing is
   added to the profile.
3. An extension Chromium itself refuses (a content script's match pattern
   it cannot read) passes the browser's checks and is loaded.
4. "Import all" of a Chromium-style profile whose only extension carries the
   first one's key is refused with a sentence; nothing is imported.
5. After "Restart now", the first one's toolbar button opens its own popup
   (Chromium loaded it in spite of the comma in the path, and nothing took
   its id); the one Chromium refused has no button and no switch, and its
   row says in Chromium's words why it does not run.

Every wait is for a state. Usage: extension_checks_test.py KELVARIN_EXECUTABLE
"""
import json
import os
import subprocess
import tempfile

from atspi_support import navigate, run_on_own_screen, tree_of, type_into
from e2e_support import near, offline_profile, wait_for
from extensions_test import EXE, FOLDER_FIELD, Browser, centre, store

# A public key in Base64, as in a store extension's manifest: Chromium
# derives the id from it, whatever folder the extension comes from.
KEY = ("MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gunVTLw7onLRnrq0/"
       "IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxKLxoS2tFczGkPLPgizskuemMghRniWaoLcyehkd3qqGElvW/VDL5AaWTg0nL"
       "VkjRo9z+40RQzuVaE8AkAFmxZzow3x+VJYKdjykkJ0iT9wCS0DRTXu269V264Vf/3jvredZiKRkgwlL9xNAwxXFg0x/XFw005UWVRIkdgcKWTj"
       "pBP2dPwl4Zv0DDwTq4z6zuBgI+Dkb4LhdlEEuapb06HHUlw1FeI7qjD0gIbw2vTlQIDAQAB")
FIRST = (0, 160, 60)       # the first one's popup
IMPOSTOR = (230, 0, 0)     # the popup of the one that would take its id
IMPORTED_ID = "bcdefghijklmnopabcdefghijklmnopa"
PROFILE = "Checks"


def write(folder, manifest, files):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(manifest, f)
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)


def popup_page(colour):
    return ("<!DOCTYPE html><html><head><style>html,body{margin:0}body{width:300px;height:200px;"
            "background:rgb(%d,%d,%d)}</style></head><body></body></html>" % colour)


def make_folders(data_dir, home):
    folders = {name: os.path.join(data_dir, name) for name in ("first", "linked", "missing", "bad-pattern")}
    write(folders["first"], {"manifest_version": 3, "name": "Keyed First", "version": "1.0", "key": KEY,
                             "action": {"default_popup": "popup.html"}}, {"popup.html": popup_page(FIRST)})
    script = [{"matches": ["http://127.0.0.1/*"], "js": ["c.js"]}]
    write(folders["linked"], {"manifest_version": 3, "name": "Linked script", "version": "1.0",
                              "content_scripts": script}, {})
    os.symlink("/etc/passwd", os.path.join(folders["linked"], "c.js"))
    write(folders["missing"], {"manifest_version": 3, "name": "Missing script", "version": "1.0",
                               "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["gone.js"]}]}, {})
    write(folders["bad-pattern"], {"manifest_version": 3, "name": "Bad pattern", "version": "1.0",
                                   "action": {"default_popup": "popup.html"},
                                   "content_scripts": [{"matches": ["not a pattern"], "js": ["c.js"]}]},
          {"c.js": "1;", "popup.html": popup_page(IMPOSTOR)})
    version = os.path.join(home, ".config", "chromium", "Default", "Extensions", IMPORTED_ID, "1.0_0")
    write(version, {"manifest_version": 3, "name": "Keyed Import", "version": "1.0", "key": KEY,
                    "action": {"default_popup": "popup.html"}}, {"popup.html": popup_page(IMPOSTOR)})
    return folders


def label(window, text):
    return window.reader.one("label", text)


def records(data_dir):
    try:
        return store(data_dir, PROFILE)
    except (OSError, ValueError):
        return []


def load(window, folder, done, what):
    """Types the folder into "Load from a folder" and presses "Load" until
    `done` holds; a press empties the field, so one that went through is
    not pressed again."""
    for attempt in range(3):
        field = window.control("entry", FOLDER_FIELD, 60)
        try:
            type_into(window, field, FOLDER_FIELD, folder, "the folder field", delay="15")
            break
        except AssertionError:
            if attempt == 2:
                raise
    window.press("push button", "Load", lambda: done() or window.reader.one("entry", FOLDER_FIELD).get_text(0, -1) == "",
                 30, "the Load press taken")
    window.until(done, 60, what)


def steps(browser, data_dir, folders):
    w = browser.window
    w.control("document web", "extensions", 60)

    # 1. The first one loads.
    load(w, folders["first"], lambda: len(records(data_dir)) == 1, "the first extension in extensions.json")
    w.until(lambda: label(w, "Extension loaded."), 30, "the page saying the extension loaded")
    first_id = records(data_dir)[0][0]

    # 2. What the copy would leave out, and what is missing, is named.
    for folder, sentence in (
            ("linked", "Linked script was not loaded: c.js is a link. Put the file itself in the folder."),
            ("missing", "Missing script was not loaded: its manifest names gone.js, which is not in its folder.")):
        load(w, folders[folder], lambda: label(w, sentence) or len(records(data_dir)) != 1,
             "the %s folder refused or added" % folder)
        if len(records(data_dir)) != 1:
            raise AssertionError("the %s folder was added: %r" % (folder, records(data_dir)))
        w.until(lambda: label(w, sentence), 30, "the sentence naming the file of the %s folder" % folder)

    # 3. One only Chromium can judge.
    load(w, folders["bad-pattern"], lambda: len(records(data_dir)) == 2, "the extension with the bad pattern loaded")

    # 4. The import under the first one's id is refused.
    refusal = ("Imported 0 extensions. Keyed Import has the same id as the installed Keyed First, which came from "
               "another folder. Remove that one first to import this one.")
    w.press("push button", "Import all", lambda: label(w, refusal) or len(records(data_dir)) != 2, 60,
            "the import refused or taken", each=10)
    if any(r[0] == IMPORTED_ID for r in records(data_dir)):
        raise AssertionError("the import under the first one's id is in extensions.json: %r" % records(data_dir))
    w.until(lambda: label(w, refusal), 30, "the sentence refusing the import")

    # 5. After the restart: the first one's own popup; the refused one says why.
    browser.restart()
    w = browser.window
    w.press("push button", "Keyed First", lambda: w.reader.one("panel", "Keyed First"), 90,
            "the first one's popup under its button", each=10)
    w.until(lambda: near(w.grab()(*centre(w.box(w.reader.one("panel", "Keyed First")))), FIRST, 20), 60,
            "the first one's own popup painted (loaded from a path with a comma, its id its own)")
    if w.reader.all("push button", "Bad pattern"):
        raise AssertionError("the extension Chromium refused has a toolbar button")
    navigate(w, "kelvarin://extensions", "extensions")

    def why():
        said = [o.get_name() for o in w.reader.all("label")
                if o.get_name().startswith("Chromium did not load it: ")]
        return said[0] if len(said) == 1 else None
    sentence = w.until(why, 60, "the sentence saying Chromium did not load the one it refused")
    if "matches" not in sentence and "pattern" not in sentence.lower():
        raise AssertionError("the sentence does not give Chromium's reason: %r" % sentence)
    if w.reader.all("toggle button", "Bad pattern"):
        raise AssertionError("the extension Chromium refused is shown with its switch")
    switch = w.control("toggle button", "Keyed First", 30)
    if not w.reader.has(switch, w.reader.Atspi.StateType.CHECKED):
        raise AssertionError("the running extension's switch is not on")
    if first_id not in [r[0] for r in records(data_dir)]:
        raise AssertionError("the first one's record went")


def main(Atspi):
    # The comma is the point: Chromium's own switch splits paths at it.
    with tempfile.TemporaryDirectory(prefix="kelvarin-ext,checks-", ignore_cleanup_errors=True) as data_dir:
        home = os.path.join(data_dir, "home")
        os.makedirs(home)
        folders = make_folders(data_dir, home)
        env = dict(os.environ, KELVARIN_DATA_DIR=data_dir, HOME=home, USERPROFILE=home)
        env.pop("LOCALAPPDATA", None)
        offline_profile(EXE, env, data_dir, PROFILE, onboarding_done=True)
        browser = Browser(Atspi, env, data_dir, PROFILE)
        try:
            steps(browser, data_dir, folders)
        except AssertionError:
            try:
                browser.window.keep("checks-failed")
            except (OSError, subprocess.CalledProcessError, ValueError):
                pass
            print("the programs' stderr:\n" + browser.stderr())
            print("the accessibility tree:\n" + tree_of(browser.window.reader))
            raise
        finally:
            browser.stop()
    print("extension checks by hand: ok")


if __name__ == "__main__":
    run_on_own_screen(main)
