#!/usr/bin/env python3
"""Who may include whom in the UI library's rooms, read from the sources.

The UI library (libs/browser-ui) is built of rooms, each a folder with its
headers under include/kelvarin/ui/<room>/, its sources and its tests:

  foundation  what every screen draws with: style, widgets, icons, painters,
              translation, shaped text, the window shell, the accessibility
              bridge; it includes no other room.
  viewers     the PDF viewer, the print dialog and its preview, the player:
              the foundation only.
  pages       the internal pages and the home page, their state and the
              suggestion list the home page shares with the address field:
              the foundation only.
  settings    the settings screen and the security page, which are internal
              pages drawn in the page frame and edit the home page's look:
              the foundation and the pages.
  window      the window's own surfaces, which compose all the others; its
              state holds each room's state and hands it to that room.

A room's tests may include any room: they drive the screens through the
window as a user meets them. The application core (app/desktop) may include
any room; the UI library includes nothing of it, and no header name is
used in both.

Run from anywhere: check_layers.py [top of the checkout]. Each broken rule is
printed as "file:line: rule"; the exit status is 1 when there is one.
"""

import os
import re
import sys

ROOMS = {
    "foundation": set(),
    "viewers": {"foundation"},
    "pages": {"foundation"},
    "settings": {"foundation", "pages"},
    "window": {"foundation", "viewers", "pages", "settings"},
}

UI = "libs/browser-ui"
# Beside the rooms: the build-time wallpaper painter, the catalogues and
# tests/support, the test helpers every room's tests share.
SHARED = {"wallpapers", "i18n"}
APP_SRC = "app/desktop/src"
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
UI_HEADER = re.compile(r"^kelvarin/ui/([a-z_0-9]+)/([A-Za-z_0-9./]+)$")


def sources(top, folder):
    for root, dirs, files in os.walk(os.path.join(top, folder)):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.relpath(os.path.join(root, name), top)


def includes(top, path):
    with open(os.path.join(top, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            found = INCLUDE.match(line)
            if found:
                yield number, found.group(1)


def room_of(path):
    """(room, part) of a file of the UI library; part is include, src or tests."""
    parts = path.split("/")
    return parts[2], parts[3] if len(parts) > 4 else None


def check(top):
    problems = []
    app_headers = {}
    for path in sources(top, APP_SRC):
        if path.endswith((".h", ".hpp")):
            app_headers[os.path.relpath(path, APP_SRC)] = path
    app_names = {os.path.basename(p): p for p in app_headers.values()}

    for path in sources(top, UI):
        room, part = room_of(path)
        if room in SHARED or (room == "tests" and part == "support"):
            continue
        if room in ("include", "src", "tests") or part not in ("include", "src", "tests"):
            problems.append(f"{path}:1: a file of the UI library lives in a room: "
                            f"{UI}/<room>/{{include,src,tests}}/ with <room> one of {', '.join(ROOMS)}")
            continue
        if room not in ROOMS:
            problems.append(f"{path}:1: '{room}' is not a room of the UI library ({', '.join(ROOMS)})")
            continue
        if part == "include":
            expected = f"{UI}/{room}/include/kelvarin/ui/{room}/"
            if not path.startswith(expected):
                problems.append(f"{path}:1: the headers of room {room} live in {expected}")
            name = os.path.basename(path)
            if name in app_names:
                problems.append(f"{path}:1: {name} is also the name of {app_names[name]}; "
                                "a header name is used in one layer only")
        for number, target in includes(top, path):
            if target in app_headers or target.startswith("app/"):
                problems.append(f"{path}:{number}: the UI library includes nothing of the application core "
                                f"({target})")
                continue
            found = UI_HEADER.match(target)
            if not found:
                if target.startswith("kelvarin/ui/"):
                    problems.append(f"{path}:{number}: {target} names no room; "
                                    "UI headers are included as kelvarin/ui/<room>/<name>")
                continue
            other = found.group(1)
            if other not in ROOMS:
                problems.append(f"{path}:{number}: {target} names no room of the UI library")
                continue
            if part == "tests" or other == room or other in ROOMS[room]:
                continue
            short = f"{other}/{found.group(2)}"
            may = ", ".join(sorted(ROOMS[room])) or "no other room"
            problems.append(f"{path}:{number}: room {room} may not include {short} "
                            f"(it includes {may})")
    return problems


def main(argv):
    top = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    top = os.path.abspath(top)
    if not os.path.isdir(os.path.join(top, UI)):
        print(f"check_layers: {top} has no {UI}", file=sys.stderr)
        return 2
    problems = check(top)
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_layers: {len(problems)} broken include rule(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
