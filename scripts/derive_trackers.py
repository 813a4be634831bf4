#!/usr/bin/env python3
"""Derives the built-in tracker domain list from EasyPrivacy.

Reads EasyPrivacy (Debian ships it in webext-ublock-origin-chromium) and writes
one lower-case domain per line, alphabetical, LF-terminated, no comments:

  scripts/derive_trackers.py [easyprivacy.txt] > libs/browser-privacy/data/tracker_domains.txt

Only plain blocking rules of the form "||domain^" (optionally "$third-party")
from the tracking-server sections are used, in the order general, tracking
servers, third-party, international. A name is kept when it is 4 to 43 bytes,
has a dot, ends in a letter label and no ancestor of it is kept already. The
first LIST_SIZE - 1 names in that order are taken; the social network's link
shortener "t.co" is added (the browser never matches it, but the list carries
it so the exclusion stays visible in the data).
"""

import re
import sys

DEFAULT_SOURCE = ("/usr/share/chromium/extensions/ublock-origin/assets/"
                  "thirdparties/easylist/easyprivacy.txt")
LIST_SIZE = 3547
EXCLUDED = "t.co"
SECTIONS = [
    "easyprivacy_trackingservers_general.txt",
    "easyprivacy_trackingservers.txt",
    "easyprivacy_trackingservers_thirdparty.txt",
    "easyprivacy_trackingservers_international.txt",
]
RULE = re.compile(r"^\|\|([a-z0-9.-]+)\^(\$third-party)?$")
NAME = re.compile(r"^(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z](?:[a-z0-9-]*[a-z0-9])?$")


def candidates(lines):
    by_section = {s: [] for s in SECTIONS}
    section = None
    for raw in lines:
        line = raw.strip()
        if line.startswith("! *** "):
            section = next((s for s in SECTIONS if line.endswith("/" + s + " ***")), None)
            continue
        if section is None:
            continue
        m = RULE.match(line)
        if m:
            by_section[section].append(m.group(1))
    for s in SECTIONS:
        yield from by_section[s]


def ancestors(name):
    parts = name.split(".")
    for i in range(1, len(parts) - 1):
        yield ".".join(parts[i:])


def derive(lines):
    pool = []
    seen = set()
    for name in candidates(lines):
        if name in seen or not (4 <= len(name) <= 43) or not NAME.match(name):
            continue
        seen.add(name)
        pool.append(name)
    # A name under another kept name adds nothing: the matcher walks parents.
    pool = [n for n in pool if not any(a in seen for a in ancestors(n))]
    pool = [n for n in pool if n != EXCLUDED]
    if len(pool) < LIST_SIZE - 1:
        sys.exit(f"only {len(pool)} usable names, need {LIST_SIZE - 1}")
    chosen = pool[:LIST_SIZE - 1] + [EXCLUDED]
    return sorted(chosen)


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_SOURCE
    with open(source, encoding="utf-8") as f:
        names = derive(f)
    sys.stdout.write("".join(n + "\n" for n in names))


if __name__ == "__main__":
    main()
