#!/usr/bin/env python3
"""The layering check on small trees of its own: layers/clean passes, and each
other folder of layers/ is that tree with a few files written over it, which
breaks one kind of rule; the check must print exactly the "file:line: rule"
lines of its expected.txt."""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "check_layers.py")
TREES = os.path.join(HERE, "layers")


def run(case):
    with tempfile.TemporaryDirectory() as top:
        shutil.copytree(os.path.join(TREES, "clean"), top, dirs_exist_ok=True)
        if case:
            shutil.copytree(os.path.join(TREES, case), top, dirs_exist_ok=True,
                            ignore=shutil.ignore_patterns("expected.txt"))
        done = subprocess.run([sys.executable, CHECK, top], capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines()


def main():
    failures = []
    status, out = run(None)
    if status != 0 or out:
        failures.append("the clean tree fails:\n" + "\n".join(out))
    cases = sorted(c for c in os.listdir(TREES) if c != "clean")
    for case in cases:
        with open(os.path.join(TREES, case, "expected.txt"), encoding="utf-8") as f:
            expected = [line for line in f.read().splitlines() if line]
        status, out = run(case)
        if status != 1 or out != expected:
            failures.append(f"{case}: status {status}, expected:\n  " + "\n  ".join(expected) +
                            "\ngot:\n  " + "\n  ".join(out))
    for failure in failures:
        print(failure)
    print(f"{len(cases) + 1 - len(failures)} of {len(cases) + 1} trees as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
