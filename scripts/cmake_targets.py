#!/usr/bin/env python3
"""The targets a CMake tree of ours declares, read without running CMake.

From the top CMakeLists.txt, following add_subdirectory and include: set,
list(APPEND|REMOVE_ITEM), foreach, file(GLOB) evaluated on the tree, and the
target commands: kelvarin_library with the layout cmake/Kelvarin.cmake gives
it, kelvarin_bench, add_library, add_executable, target_include_directories
and target_link_libraries. Function bodies are not run (the two functions
above are known by their calls), and every branch of an if() is taken: a
dependency written under a condition is still one. Paths are relative to
the top of the tree.
"""

import glob
import os
import re
from dataclasses import dataclass, field


@dataclass
class Arg:
    text: str
    quoted: bool
    line: int


@dataclass
class Command:
    name: str
    args: list
    line: int


def parse_cmake(text):
    """The commands of a CMake file, with their raw arguments and lines."""
    commands = []
    i, line, n = 0, 1, len(text)

    def bracket_end(at):
        found = re.match(r"\[(=*)\[", text[at:])
        if not found:
            return None, None
        close = "]" + found.group(1) + "]"
        end = text.find(close, at + len(found.group(0)))
        end = n if end < 0 else end
        return text[at + len(found.group(0)):end], end + len(close)

    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c.isspace():
            i += 1
        elif c == "#":
            body, end = bracket_end(i + 1)
            end = end if body is not None else (text.find("\n", i) if "\n" in text[i:] else n)
            line += text.count("\n", i, end)
            i = end
        else:
            found = re.match(r"[A-Za-z_][A-Za-z0-9_]*", text[i:])
            if not found:
                i += 1
                continue
            name, start_line = found.group(0).lower(), line
            i += len(found.group(0))
            while i < n and text[i] in " \t":
                i += 1
            if i >= n or text[i] != "(":
                continue
            i += 1
            args, depth = [], 0
            while i < n:
                c = text[i]
                if c == "\n":
                    line += 1
                    i += 1
                elif c.isspace():
                    i += 1
                elif c == "#":
                    body, end = bracket_end(i + 1)
                    end = end if body is not None else text.find("\n", i)
                    end = n if end < 0 else end
                    line += text.count("\n", i, end)
                    i = end
                elif c == "(":
                    depth += 1
                    i += 1
                elif c == ")":
                    i += 1
                    if depth == 0:
                        break
                    depth -= 1
                elif c == '"':
                    arg_line, j, out = line, i + 1, []
                    while j < n and text[j] != '"':
                        if text[j] == "\\" and j + 1 < n:
                            nxt = text[j + 1]
                            if nxt == "\n":
                                line += 1
                            else:
                                out.append({"n": "\n", "t": "\t", ";": "\\;"}.get(nxt, nxt))
                            j += 2
                            continue
                        if text[j] == "\n":
                            line += 1
                        out.append(text[j])
                        j += 1
                    args.append(Arg("".join(out), True, arg_line))
                    i = j + 1
                elif c == "[" and re.match(r"\[=*\[", text[i:]):
                    body, end = bracket_end(i)
                    args.append(Arg(body, True, line))
                    line += text.count("\n", i, end)
                    i = end
                else:
                    j, out = i, []
                    while j < n and not text[j].isspace() and text[j] not in "()":
                        if text[j] == "\\" and j + 1 < n:
                            out.append(text[j:j + 2])
                            j += 2
                        elif text[j] == '"':
                            end = text.find('"', j + 1)
                            end = n if end < 0 else end
                            out.append(text[j + 1:end])
                            j = end + 1
                        else:
                            out.append(text[j])
                            j += 1
                    args.append(Arg("".join(out), False, line))
                    i = j
            commands.append(Command(name, args, start_line))
    return commands


@dataclass
class Link:
    target: str
    public: bool  # PUBLIC or INTERFACE: seen by whoever links the target
    cmake: str
    line: int


@dataclass
class IncludeFolder:
    folder: str  # relative to the top
    public: bool
    cmake: str
    line: int
    by_hand: bool  # written in target_include_directories, not the layout


@dataclass
class Target:
    name: str
    kind: str  # library, executable or bench
    cmake: str  # the CMakeLists.txt declaring it
    line: int
    home: str  # the folder of that file
    links: list = field(default_factory=list)
    folders: list = field(default_factory=list)
    sources: set = field(default_factory=set)
    # Folders whose files are its own: its layout's and the include folders
    # it publishes, then, weaker, the folders of the sources it lists.
    claims: set = field(default_factory=set)
    source_folders: set = field(default_factory=set)


class CMakeReader:
    """One tree's CMake files read into targets (the module says how)."""

    def __init__(self, top):
        self.top = top
        self.targets = {}
        self.problems = []

    def rel(self, path):
        return os.path.relpath(os.path.normpath(path), self.top)

    def target(self, name, kind, cmake, line, home):
        if name not in self.targets:
            self.targets[name] = Target(name, kind, cmake, line, home)
        return self.targets[name]

    def read_directory(self, folder, variables):
        path = os.path.join(folder, "CMakeLists.txt")
        if not os.path.isfile(path):
            return
        variables = dict(variables)
        variables["CMAKE_CURRENT_SOURCE_DIR"] = folder
        variables["CMAKE_CURRENT_LIST_DIR"] = folder
        variables["CMAKE_CURRENT_BINARY_DIR"] = os.path.join(variables["CMAKE_BINARY_DIR"], self.rel(folder))
        self.read_file(path, variables)

    def read_file(self, path, variables):
        with open(path, encoding="utf-8", errors="replace") as f:
            commands = parse_cmake(f.read())
        self.run(commands, variables, self.rel(path))

    def expand(self, text, variables):
        pattern = re.compile(r"\$(?:ENV)?\{([^${}]*)\}")
        for _ in range(20):
            text, count = pattern.subn(lambda m: variables.get(m.group(1), ""), text)
            if not count:
                break
        return text

    def values(self, args, variables):
        """Arguments after expansion, as (text, line), lists split on ';'."""
        out = []
        for arg in args:
            text = self.expand(arg.text, variables)
            if arg.quoted:
                out.append((text, arg.line))
            else:
                out.extend((part, arg.line) for part in re.split(r"(?<!\\);", text) if part)
        return out

    def block(self, commands, start, opener, closer):
        """Index of the command closing the block opened at start."""
        depth = 0
        for index in range(start, len(commands)):
            if commands[index].name == opener:
                depth += 1
            elif commands[index].name == closer:
                depth -= 1
                if depth == 0:
                    return index
        return len(commands)

    def run(self, commands, variables, cmake):
        index = 0
        while index < len(commands):
            command = commands[index]
            name = command.name
            if name in ("function", "macro"):
                index = self.block(commands, index, name, "end" + name) + 1
                continue
            if name == "foreach":
                end = self.block(commands, index, "foreach", "endforeach")
                head = self.values(command.args, variables)
                if head:
                    var, items = head[0][0], [text for text, _ in head[1:]]
                    if items and items[0] == "IN":
                        listed = []
                        mode = None
                        for item in items[1:]:
                            if item in ("LISTS", "ITEMS"):
                                mode = item
                            elif mode == "LISTS":
                                listed += [v for v in variables.get(item, "").split(";") if v]
                            else:
                                listed.append(item)
                        items = listed
                    elif items and items[0] == "RANGE":
                        items = []
                    for item in items:
                        variables[var] = item
                        self.run(commands[index + 1:end], variables, cmake)
                index = end + 1
                continue
            self.command(command, variables, cmake)
            index += 1

    def command(self, command, variables, cmake):
        name = command.name
        values = self.values(command.args, variables)
        words = [text for text, _ in values]
        here = variables["CMAKE_CURRENT_SOURCE_DIR"]
        if name == "set" and words:
            rest = words[1:]
            if "CACHE" in rest:
                rest = rest[:rest.index("CACHE")][:1]
            rest = [w for w in rest if w != "PARENT_SCOPE"]
            variables[words[0]] = ";".join(rest)
        elif name == "list" and len(words) >= 2:
            current = [v for v in variables.get(words[1], "").split(";") if v]
            if words[0] == "APPEND":
                variables[words[1]] = ";".join(current + words[2:])
            elif words[0] == "REMOVE_ITEM":
                variables[words[1]] = ";".join(v for v in current if v not in words[2:])
        elif name == "file" and len(words) >= 2 and words[0] in ("GLOB", "GLOB_RECURSE"):
            patterns, skip = [], False
            for word in words[2:]:
                if skip:
                    skip = False
                elif word in ("LIST_DIRECTORIES", "RELATIVE"):
                    skip = True
                elif word not in ("CONFIGURE_DEPENDS", "FOLLOW_SYMLINKS"):
                    patterns.append(word if os.path.isabs(word) else os.path.join(here, word))
            found = []
            for pattern in patterns:
                found += sorted(glob.glob(pattern, recursive=words[0] == "GLOB_RECURSE"))
            variables[words[1]] = ";".join(found)
        elif name == "add_subdirectory" and words:
            folder = words[0] if os.path.isabs(words[0]) else os.path.join(here, words[0])
            self.read_directory(os.path.normpath(folder), variables)
        elif name == "include" and words:
            path = words[0] if os.path.isabs(words[0]) else os.path.join(here, words[0])
            if os.path.isfile(path) and self.rel(path).split("/")[0] != "..":
                self.read_file(path, variables)
        elif name == "kelvarin_library" and words:
            self.kelvarin_library(values, here, cmake, command.line)
        elif name == "kelvarin_bench" and words:
            self.kelvarin_bench(values, here, cmake, command.line)
        elif name in ("add_library", "add_executable") and words:
            if any(w in ("IMPORTED", "ALIAS") for w in words[1:]):
                return
            target = self.target(words[0], "library" if name == "add_library" else "executable",
                                 cmake, command.line, self.rel(here))
            kinds = ("STATIC", "SHARED", "MODULE", "INTERFACE", "OBJECT", "EXCLUDE_FROM_ALL", "WIN32")
            self.add_sources(target, [w for w in words[1:] if w not in kinds], here)
        elif name == "target_include_directories" and words and words[0] in self.targets:
            target, public = self.targets[words[0]], True
            for text, line in values[1:]:
                if text in ("PUBLIC", "INTERFACE"):
                    public = True
                elif text == "PRIVATE":
                    public = False
                elif text not in ("SYSTEM", "BEFORE", "AFTER") and not text.startswith("$<"):
                    folder = self.rel(text if os.path.isabs(text) else os.path.join(here, text))
                    target.folders.append(IncludeFolder(folder, public, cmake, line, True))
                    if public and self.inside(folder, target.home):
                        target.claims.add(folder)
        elif name == "target_link_libraries" and words and words[0] in self.targets:
            self.add_links(self.targets[words[0]], values[1:], cmake, True)

    @staticmethod
    def inside(folder, home):
        return folder == home or folder.startswith(home + "/")

    def add_sources(self, target, words, here):
        for word in words:
            if word.startswith("$<"):
                continue
            path = self.rel(word if os.path.isabs(word) else os.path.join(here, word))
            if os.path.isfile(os.path.join(self.top, path)):
                target.sources.add(path)
                target.source_folders.add(os.path.dirname(path))

    def add_links(self, target, values, cmake, public):
        for text, line in values:
            if text in ("PUBLIC", "INTERFACE", "LINK_PUBLIC", "LINK_INTERFACE_LIBRARIES"):
                public = True
            elif text in ("PRIVATE", "LINK_PRIVATE"):
                public = False
            elif not text.startswith(("$<", "-")):
                target.links.append(Link(text, public, cmake, line))

    def kelvarin_library(self, values, here, cmake, line):
        name = values[0][0]
        sections, current = {}, None
        for text, at in values[1:]:
            if text in ("ROOMS", "PUBLIC_DEPS", "PRIVATE_DEPS", "TEST_DEPS", "EXTRA_SOURCES", "TEST_PROPERTIES"):
                current = text
                sections.setdefault(current, [])
            elif current:
                sections[current].append((text, at))
        home = self.rel(here)
        rooms = [os.path.join(home, text) for text, _ in sections.get("ROOMS", [])] or [home]
        library = self.target(name, "library", cmake, line, home)
        for room in rooms:
            for part, public in (("include", True), ("src", False)):
                folder = os.path.join(room, part)
                library.folders.append(IncludeFolder(folder, public, cmake, line, False))
                library.claims.add(folder)
        self.add_links(library, sections.get("PUBLIC_DEPS", []), cmake, True)
        self.add_links(library, sections.get("PRIVATE_DEPS", []), cmake, False)
        self.add_sources(library, [text for text, _ in sections.get("EXTRA_SOURCES", [])], here)
        self.add_sources(library, [p for room in rooms for ending in ("*.cpp", "*.c")
                                   for p in glob.glob(os.path.join(self.top, room, "src", ending))], here)
        tests = [t for room in rooms for t in glob.glob(os.path.join(self.top, room, "tests", "*_test.cpp"))]
        if tests:
            suite = self.target(name + "-tests", "executable", cmake, line, home)
            suite.folders.append(IncludeFolder(os.path.join(home, "tests"), False, cmake, line, False))
            for room in rooms:
                suite.folders.append(IncludeFolder(os.path.join(room, "src"), False, cmake, line, False))
                suite.claims.add(os.path.join(room, "tests"))
            suite.claims.add(os.path.join(home, "tests"))
            suite.links.append(Link(name, False, cmake, line))
            self.add_sources(suite, tests + glob.glob(os.path.join(self.top, home, "tests", "support", "*.cpp")), here)
            self.add_links(suite, sections.get("TEST_DEPS", []), cmake, False)

    def kelvarin_bench(self, values, here, cmake, line):
        bench = self.target("bench-" + values[0][0], "bench", cmake, line, self.rel(here))
        current = None
        for text, at in values[1:]:
            if text in ("SOURCES", "DEPS"):
                current = text
            elif current == "SOURCES":
                self.add_sources(bench, [text], here)
            elif current == "DEPS":
                bench.links.append(Link(text, False, cmake, at))


def read_build(top):
    reader = CMakeReader(top)
    variables = {
        "CMAKE_SOURCE_DIR": top,
        "PROJECT_SOURCE_DIR": top,
        "CMAKE_BINARY_DIR": os.path.join(top, ".check-layers-build"),
    }
    reader.read_directory(top, variables)
    return reader.targets
