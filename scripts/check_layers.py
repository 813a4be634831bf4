#!/usr/bin/env python3
"""Who may include whom in the whole tree, read from the build files and the sources.

Libraries. Each target of ours is read from the CMake files, starting at the
top CMakeLists.txt and following add_subdirectory: kelvarin_library (its
layout is the one cmake/Kelvarin.cmake gives it: include/, src/, tests/, or
those of each room), kelvarin_bench, and plain add_library, add_executable,
target_include_directories and target_link_libraries. A file belongs to the
target whose folder holds it most closely (its sources' folders and the
include folders it publishes). A file of target X may include a header of
target Y only if X depends on Y: directly, or through the public deps of
what it depends on, which is exactly what CMake lets X's compiler see. A
library's tests are a target of their own that depends on the library and
on its TEST_DEPS. Besides:
  - a target that adds an include folder by hand outside its own folder
    (the one whose CMakeLists.txt declares it) breaks the order when that
    folder is another target's include folder: it takes the headers without
    the link; benchmarks may take another target's private folders (src/,
    tests/), since they measure the inside of what they link;
  - libraries whose CMake dependencies form a cycle, and libraries that
    include each other's headers, break it too.

UI rooms. The UI library (libs/browser-ui) is built of rooms, each a folder
with its headers under include/kelvarin/ui/<room>/, its sources and its
tests:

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

Application folders. The application core's sources live in folders of
app/desktop/src; APP_FOLDERS says which other folders each may include. Its
tests may include any of them, and the core may include any library it
links.

Every form of include is followed as the compiler would: <...> through the
target's include folders, "..." from the including file's folder first,
bare names and relative paths alike. An include the compiler could not find
that names a header some library publishes is still judged, as the
library it would take.

Run from anywhere: check_layers.py [top of the checkout]. Each broken rule is
printed as "file:line: rule"; the exit status is 1 when there is one.
"""

import os
import re
import sys

sys.dont_write_bytecode = True  # nothing left in the source tree
from cmake_targets import CMakeReader, read_build  # noqa: E402

# Which folders of app/desktop/src each folder may include; "*" is any. A
# folder not named here is reported until it is added.
APP_FOLDERS = {
    # Top down: each folder includes only those below it.
    "lifecycle": {"frame", "commands", "events", "views", "jobs", "state", "common"},
    "frame": {"commands", "events", "views", "jobs", "state", "common"},
    "commands": {"events", "views", "jobs", "state", "common"},
    "events": {"views", "jobs", "state", "common"},
    "views": {"jobs", "state", "common"},
    "jobs": {"state", "common"},
    "state": {"common"},
    "common": set(),
}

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
HEADER_ENDINGS = (".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
UI_HEADER = re.compile(r"^kelvarin/ui/([a-z_0-9]+)/([A-Za-z_0-9./]+)$")
SKIPPED_FOLDERS = {".git", "build", "Testing", "__pycache__"}


# -------------------------------------------------------------- the sources

def tree_files(top):
    files = set()
    for root, dirs, names in os.walk(top):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_FOLDERS and not d.startswith("build-"))
        for name in names:
            files.add(os.path.relpath(os.path.join(root, name), top))
    return files


def includes(top, path):
    with open(os.path.join(top, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            found = INCLUDE.match(line)
            if found:
                yield number, found.group(1) == '"', found.group(2)


class Tree:
    """The tree's files, who builds each and what each target's compiler sees."""

    def __init__(self, top, targets):
        self.top = top
        self.targets = targets
        self.files = tree_files(top)
        self.claims, self.source_folders, self.listed = {}, {}, {}
        for target in targets.values():
            for folder in target.claims:
                self.claims.setdefault(folder, set()).add(target.name)
            for folder in target.source_folders:
                self.source_folders.setdefault(folder, set()).add(target.name)
            for source in target.sources:
                self.listed.setdefault(source, set()).add(target.name)
        self.published = [(f.folder, t.name) for t in targets.values() for f in t.folders
                          if f.public and f.folder in t.claims]
        self._visible = {}

    def owners(self, path):
        """The targets a file is built in: those listing it, else those
        holding its folder most closely, a layout before a list of sources."""
        if path in self.listed:
            return self.listed[path]
        for claims in (self.claims, self.source_folders):
            folder = os.path.dirname(path)
            while True:
                if folder in claims:
                    return claims[folder]
                if not folder:
                    break
                folder = os.path.dirname(folder)
        return set()

    def visible(self, name):
        """The targets whose headers name's compiler sees: its links and,
        through them, their public links."""
        if name not in self._visible:
            seen, todo = set(), [l.target for l in self.targets[name].links]
            while todo:
                other = todo.pop()
                if other in seen or other not in self.targets or other == name:
                    continue
                seen.add(other)
                todo += [l.target for l in self.targets[other].links if l.public]
            self._visible[name] = seen
        return self._visible[name]

    def search_path(self, name):
        """(folder, target whose entry it is, written by hand) in the order
        the compiler looks."""
        target = self.targets[name]
        path = [(f.folder, name, f.by_hand) for f in target.folders]
        for other in sorted(self.visible(name)):
            path += [(f.folder, other, f.by_hand) for f in self.targets[other].folders if f.public]
        return path

    def resolve(self, path, quoted, written, name):
        """(header, search entry or None) as the compiler finds it, else None."""
        if quoted:
            here = os.path.normpath(os.path.join(os.path.dirname(path), written))
            if here in self.files:
                return here, None
        for entry in self.search_path(name):
            found = os.path.normpath(os.path.join(entry[0], written))
            if found in self.files:
                return found, entry
        return None

    def published_header(self, written):
        for folder, _ in self.published:
            found = os.path.normpath(os.path.join(folder, written))
            if found in self.files:
                return found
        return None


def depends(tree, name, other):
    """Whether name reaches other through any of its links."""
    seen, todo = set(), [name]
    while todo:
        current = todo.pop()
        if current == other and current != name:
            return True
        if current in seen or current not in tree.targets:
            continue
        seen.add(current)
        todo += [l.target for l in tree.targets[current].links]
    return False


def cycles(graph):
    """The strongly connected parts of a graph with more than one node."""
    index, low, stack, on, parts, counter = {}, {}, [], set(), [], [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on.add(node)
        for nxt in sorted(graph.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            part = []
            while True:
                top = stack.pop()
                on.discard(top)
                part.append(top)
                if top == node:
                    break
            if len(part) > 1:
                parts.append(sorted(part))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return parts


def one_cycle(graph, part):
    """A path round a strongly connected part, from its first node back to it."""
    start, nodes = part[0], set(part)
    paths, seen = [[start]], set()
    while paths:
        path = paths.pop(0)
        for nxt in sorted(graph.get(path[-1], ())):
            if nxt == start:
                return path + [start]
            if nxt in nodes and nxt not in seen:
                seen.add(nxt)
                paths.append(path + [nxt])
    return part


# -------------------------------------------------------------- the rules

def check_build(tree):
    problems = []
    targets = tree.targets
    for target in targets.values():
        for entry in target.folders:
            if not entry.by_hand or CMakeReader.inside(entry.folder, target.home):
                continue
            claimed = entry.folder
            while claimed and claimed not in tree.claims:
                claimed = os.path.dirname(claimed)
            for other in sorted(tree.claims.get(claimed, set()) - {target.name}):
                if (claimed, other) in tree.published:
                    problems.append(f"{entry.cmake}:{entry.line}: {target.name} adds the include folder "
                                    f"{entry.folder} of {other} by hand; it takes the headers without "
                                    f"the library: link {other} instead")
                elif target.kind != "bench":
                    problems.append(f"{entry.cmake}:{entry.line}: {target.name} adds the private folder "
                                    f"{entry.folder} of {other} by hand")

    libraries = {t.name for t in targets.values() if t.kind == "library"}
    graph = {name: {l.target for l in targets[name].links if l.target in libraries} for name in libraries}
    for part in cycles(graph):
        path = one_cycle(graph, part)
        link = next(l for l in targets[path[0]].links if l.target == path[1])
        problems.append(f"{link.cmake}:{link.line}: libraries {' -> '.join(path)} form a cycle; "
                        "one of these links must go")
    return problems


def accepted_by_hand(tree, name, entry):
    """Whether a header found through this search entry is judged by the
    include folder rule instead: the target's own folder written by hand,
    inside its home, or a benchmark's look at a private folder."""
    if entry is None or entry[1] != name or not entry[2]:
        return False
    target = tree.targets[name]
    if CMakeReader.inside(entry[0], target.home) or target.kind == "bench":
        return True
    return False


def check_sources(tree):
    problems = []
    include_edges = {}  # (from library, to library) -> first file:line
    libraries = {t.name for t in tree.targets.values() if t.kind == "library"}
    for path in sorted(tree.files):
        if not path.endswith(SOURCE_ENDINGS):
            continue
        owners = sorted(tree.owners(path))
        for name in owners:
            for number, quoted, written in includes(tree.top, path):
                found = tree.resolve(path, quoted, written, name)
                header, entry = found if found else (tree.published_header(written), None)
                if header is None:
                    continue
                header_owners = tree.owners(header)
                if not header_owners or name in header_owners or accepted_by_hand(tree, name, entry):
                    continue
                if found and entry is None and os.path.dirname(header) == os.path.dirname(path):
                    continue  # beside a source the target builds: a source shared with its header
                allowed = tree.visible(name)
                if header_owners & allowed:
                    continue
                other = sorted(header_owners)[0]
                if name in libraries and other in libraries:
                    include_edges.setdefault((name, other), f"{path}:{number}")
                if depends(tree, other, name):
                    problems.append(f"{path}:{number}: {name} includes {written} of {other}, a library above it "
                                    f"({other} depends on {name})")
                else:
                    problems.append(f"{path}:{number}: {name} includes {written} of {other}, "
                                    f"which it does not depend on")
    graph = {}
    for (a, b) in include_edges:
        graph.setdefault(a, set()).add(b)
    for target in tree.targets.values():
        if target.name in libraries:
            for link in target.links:
                if link.target in libraries:
                    graph.setdefault(target.name, set()).add(link.target)
    for part in cycles(graph):
        path = one_cycle(graph, part)
        steps = list(zip(path, path[1:]))
        where = [include_edges[s] for s in steps if s in include_edges]
        if not where:
            continue  # a cycle of links alone is reported with the build
        said = ", ".join(f"{a} -> {b} at {include_edges[(a, b)]}" if (a, b) in include_edges
                         else f"{a} -> {b} by its link" for a, b in steps)
        problems.append(f"{where[0]}: libraries {' -> '.join(path)} include each other ({said})")
    return problems


def room_of(path):
    """(room, part) of a file of the UI library; part is include, src or tests."""
    parts = path.split("/")
    return parts[2], parts[3] if len(parts) > 4 else None


def short_ui_name(header):
    """A UI header as its room and name: window/toolbar.h, window/src/window_parts.h."""
    room, part = room_of(header)
    if part == "include":
        return os.path.relpath(header, f"{UI}/{room}/include/kelvarin/ui")
    return os.path.relpath(header, UI)


def resolved_anywhere(tree, path, quoted, written):
    """Where an include lands for any target building the file, or where
    a library publishes it."""
    for name in sorted(tree.owners(path)):
        found = tree.resolve(path, quoted, written, name)
        if found:
            return found[0]
    if quoted:
        here = os.path.normpath(os.path.join(os.path.dirname(path), written))
        if here in tree.files:
            return here
    return tree.published_header(written)


def check_rooms(tree):
    problems = []
    app_headers = {}
    for path in tree.files:
        if path.startswith(APP_SRC + "/") and path.endswith(HEADER_ENDINGS):
            app_headers[os.path.relpath(path, APP_SRC)] = path
    app_names = {os.path.basename(p): p for p in app_headers.values()}

    for path in sorted(p for p in tree.files if p.startswith(UI + "/") and p.endswith(SOURCE_ENDINGS)):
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
        for number, quoted, written in includes(tree.top, path):
            header = resolved_anywhere(tree, path, quoted, written)
            if written in app_headers or written.startswith("app/") or (header or "").startswith("app/"):
                problems.append(f"{path}:{number}: the UI library includes nothing of the application core "
                                f"({written})")
                continue
            found = UI_HEADER.match(written)
            if written.startswith("kelvarin/ui/") and not found:
                problems.append(f"{path}:{number}: {written} names no room; "
                                "UI headers are included as kelvarin/ui/<room>/<name>")
                continue
            if found and found.group(1) not in ROOMS:
                problems.append(f"{path}:{number}: {written} names no room of the UI library")
                continue
            if found:
                # Named by its room: judged even before the header is written.
                other, short = found.group(1), f"{found.group(1)}/{found.group(2)}"
            elif header is not None and header.startswith(UI + "/"):
                # A bare name or a relative path: the room is where it lands.
                other, short = room_of(header)[0], short_ui_name(header)
            else:
                continue
            if part == "tests" or other not in ROOMS or other == room or other in ROOMS[room]:
                continue
            may = ", ".join(sorted(ROOMS[room])) or "no other room"
            problems.append(f"{path}:{number}: room {room} may not include {short} (it includes {may})")
    return problems


def check_app_folders(tree):
    problems = []
    for path in sorted(p for p in tree.files if p.startswith(APP_SRC + "/") and p.endswith(SOURCE_ENDINGS)):
        parts = os.path.relpath(path, APP_SRC).split("/")
        if len(parts) < 2:
            problems.append(f"{path}:1: a source of the application core lives in a folder of {APP_SRC} "
                            f"({', '.join(APP_FOLDERS)})")
            continue
        folder = parts[0]
        if folder not in APP_FOLDERS:
            problems.append(f"{path}:1: {folder} is not a folder of the application core "
                            f"({', '.join(APP_FOLDERS)}; APP_FOLDERS in scripts/check_layers.py)")
            continue
        for number, quoted, written in includes(tree.top, path):
            header = resolved_anywhere(tree, path, quoted, written)
            if header is None or not header.startswith(APP_SRC + "/"):
                continue
            name = os.path.relpath(header, APP_SRC)
            other = name.split("/")[0]
            if "/" not in name or other == folder or "*" in APP_FOLDERS[folder] or other in APP_FOLDERS[folder]:
                continue
            may = ", ".join(sorted(APP_FOLDERS[folder])) or "no other folder"
            problems.append(f"{path}:{number}: app folder {folder} may not include {name} (it includes {may})")
    return problems


def check(top):
    tree = Tree(top, read_build(top))
    problems = check_build(tree) + check_sources(tree) + check_rooms(tree) + check_app_folders(tree)
    return sorted(set(problems), key=lambda p: (p.split(":")[0], int(p.split(":")[1]), p))


def main(argv):
    top = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    top = os.path.abspath(top)
    if not os.path.isfile(os.path.join(top, "CMakeLists.txt")):
        print(f"check_layers: {top} has no CMakeLists.txt", file=sys.stderr)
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
