#!/usr/bin/env python3
"""The program under a long runtime folder: Chromium's sockets lie below the
folders it is given, and a socket address holds at most 107 bytes, so a
start under a runtime folder of about 50 characters must still browse. And a
start that truly fails says why: on stderr, in the stability log and in the
status line's reason (the start's error), not only "browsing disabled"."""
import os
import stat
import subprocess
import sys
import tempfile

from e2e_support import history, offline_profile, pages_handler, run, serve, stop, wait_for, finish

EXE = os.path.abspath(sys.argv[1])
PAGES = {"/": "<html><head><title>Long folder</title></head><body>page</body></html>"}


def long_folder(parent, length):
    """A folder of the user's alone whose path is `length` characters."""
    path = os.path.join(parent, "r" * max(1, length - len(parent) - 1))
    os.mkdir(path, 0o700)
    return path


def main():
    server, base = serve(pages_handler(PAGES))
    failures = []
    # Below /tmp, so that the path's length is ours to choose.
    with tempfile.TemporaryDirectory(prefix="kelvarin-e2e-", dir="/tmp") as data_dir:
        runtime = long_folder(data_dir, 52)
        env = dict(os.environ, KELVARIN_DATA_DIR=data_dir, XDG_RUNTIME_DIR=runtime)
        offline_profile(EXE, env, data_dir, "Long")

        # 1. Under the long runtime folder the page loads.
        err_file = os.path.join(data_dir, "first.err")
        with open(err_file, "w") as err_out:
            program = subprocess.Popen([EXE, "--profile", "Long", "--url", base + "/"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=err_out, start_new_session=True)
        try:
            wait_for(lambda: base + "/" in history(data_dir, "Long") or program.poll() is not None, 90,
                     "the page's visit under a long runtime folder")
            if base + "/" not in history(data_dir, "Long"):
                failures.append("no visit under a %d-character runtime folder" % len(runtime))
        finally:
            stop(program)
        with open(err_file) as f:
            err = f.read()
        if "browsing disabled" in err:
            failures.append("the engine did not start: %s" % err[-1000:])

        # 2. A Chromium that itself is given the long folder for its own
        # temporary files dies at once: the start says why.
        wrapper = os.path.join(data_dir, "chromium-in-long-folder")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nTMPDIR=%s exec /usr/lib/chromium/chromium \"$@\"\n" % long_folder(data_dir, 90))
        os.chmod(wrapper, stat.S_IRWXU)
        err_file = os.path.join(data_dir, "failing.err")
        with open(err_file, "w") as err_out:
            failing = subprocess.Popen([EXE, "--profile", "Long", "--url", base + "/"],
                                       env=dict(env, KELVARIN_CHROMIUM=wrapper), stdout=subprocess.DEVNULL,
                                       stderr=err_out, start_new_session=True)
        log = os.path.join(data_dir, "profiles", "Long", "diagnostics", "stability.log")

        def failure_logged():
            with open(log) as f:
                return [line for line in f if "Engine start failed" in line]
        try:
            lines = wait_for(failure_logged, 60, "the failed start in the stability log")
            if "Socket path too long" not in lines[-1]:
                failures.append("the stability log does not say why: %s" % lines[-1].strip())
        except AssertionError as e:
            failures.append(str(e))
        finally:
            stop(failing)
        with open(err_file) as f:
            err = f.read()
        if "browsing disabled" not in err or "Socket path too long" not in err:
            failures.append("stderr does not say why the start failed: %r" % err[-1000:])
    server.shutdown()
    finish(failures, "long runtime folder")


if __name__ == "__main__":
    run(main)
