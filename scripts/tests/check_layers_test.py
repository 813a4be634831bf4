#!/usr/bin/env python3
"""The layering check on small trees of its own: a clean one passes, and each
kind of broken rule is reported with its file and line."""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_layers.py")


def write(top, path, text):
    full = os.path.join(top, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text)


def run(files):
    with tempfile.TemporaryDirectory() as top:
        for path, text in files.items():
            write(top, path, text)
        done = subprocess.run([sys.executable, CHECK, top], capture_output=True, text=True)
        return done.returncode, done.stdout


BASE = {
    "libs/browser-ui/foundation/include/kelvarin/ui/foundation/style.h": "#pragma once\n",
    "libs/browser-ui/window/include/kelvarin/ui/window/window_state.h": "#pragma once\n",
    "libs/browser-ui/window/include/kelvarin/ui/window/toolbar.h": "#pragma once\n",
    "libs/browser-ui/pages/include/kelvarin/ui/pages/pages_state.h": "#pragma once\n",
    "libs/browser-ui/pages/src/home_page.cpp":
        '#include "kelvarin/ui/foundation/style.h"\n#include "kelvarin/ui/pages/pages_state.h"\n',
    "libs/browser-ui/settings/src/settings_screen.cpp": '#include "kelvarin/ui/pages/pages_state.h"\n',
    "libs/browser-ui/window/tests/toolbar_test.cpp": '#include "kelvarin/ui/window/toolbar.h"\n',
    "libs/browser-ui/pages/tests/home_page_test.cpp": '#include "kelvarin/ui/window/toolbar.h"\n',
    "app/desktop/src/frame/browser_app.h": '#include "kelvarin/ui/window/toolbar.h"\n',
}

CASES = [
    # (what breaks, file added, its text, expected line)
    ("foundation reaches up", "libs/browser-ui/foundation/src/style.cpp",
     '#include "kelvarin/ui/foundation/style.h"\n#include "kelvarin/ui/window/toolbar.h"\n',
     "libs/browser-ui/foundation/src/style.cpp:2: room foundation may not include window/toolbar.h"),
    ("a page uses the window", "libs/browser-ui/pages/include/kelvarin/ui/pages/home_page.h",
     '#pragma once\n#include "kelvarin/ui/window/toolbar.h"\n',
     "libs/browser-ui/pages/include/kelvarin/ui/pages/home_page.h:2: room pages may not include window/toolbar.h"),
    ("a page takes the window's state", "libs/browser-ui/pages/src/history_page.cpp",
     '#include "kelvarin/ui/window/window_state.h"\n',
     "libs/browser-ui/pages/src/history_page.cpp:1: room pages may not include window/window_state.h"),
    ("the settings take the window's state", "libs/browser-ui/settings/src/settings_general.cpp",
     '#include "kelvarin/ui/pages/pages_state.h"\n#include "kelvarin/ui/window/window_state.h"\n',
     "libs/browser-ui/settings/src/settings_general.cpp:2: room settings may not include window/window_state.h"),
    ("a viewer uses a page", "libs/browser-ui/viewers/src/player.cpp",
     '#include "kelvarin/ui/pages/home_page.h"\n',
     "libs/browser-ui/viewers/src/player.cpp:1: room viewers may not include pages/home_page.h"),
    ("a header names no room", "libs/browser-ui/pages/src/history_page.cpp",
     '#include "kelvarin/ui/style.h"\n',
     "libs/browser-ui/pages/src/history_page.cpp:1: kelvarin/ui/style.h names no room"),
    ("a file outside the rooms", "libs/browser-ui/src/loose.cpp", "\n",
     "libs/browser-ui/src/loose.cpp:1: a file of the UI library lives in a room"),
    ("one header name in two layers", "libs/browser-ui/window/include/kelvarin/ui/window/browser_app.h",
     "#pragma once\n", "is also the name of app/desktop/src/frame/browser_app.h"),
    ("the library includes the app", "libs/browser-ui/window/src/toolbar.cpp",
     '#include "frame/browser_app.h"\n',
     "libs/browser-ui/window/src/toolbar.cpp:1: the UI library includes nothing of the application core"),
]


def main():
    failures = []
    status, out = run(BASE)
    if status != 0:
        failures.append(f"the clean tree fails:\n{out}")
    for what, path, text, expected in CASES:
        status, out = run({**BASE, path: text})
        if status != 1 or expected not in out:
            failures.append(f"{what}: status {status}, expected a line with '{expected}', got:\n{out}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
