#!/usr/bin/env python3
"""What Chromium keeps of a visit, looked for byte by byte on disk. Each
visit carries a random token in its address, title, page icon and form
fields; afterwards the data folder, the home folder, the temporary folder
and the runtime folder of the run are searched for it.

1. A profile visits a page that submits a form, then closes once with every
   clear-on-exit switch on: no trace of the token is left anywhere, nothing
   of Chromium lands in the home or temporary folder, and every folder of
   the data folder is 0700 and every file 0600, also those an older version
   left open (the profile is opened up before the visit).
2. A private window is killed with SIGKILL during its visit: nothing of it
   is on disk outside the runtime folder (which is memory), and the next
   start removes what it left there.

Usage: engine_traces_test.py KELVARIN_EXECUTABLE
"""
import glob
import os
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import uuid
import zlib

from e2e_support import QuietHandler, change_settings, finish, offline_profile, send, serve, wait_for

EXE = sys.argv[1]
SEEN = []
LOCK = threading.Lock()


def png():
    """A 1x1 opaque PNG."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\x00\x10\x80\xf0\xff")) + chunk(b"IEND", b""))


PNG = png()


class Site(QuietHandler):
    def do_GET(self):
        with LOCK:
            SEEN.append(self.path)
        path, _, query = self.path.partition("?")
        token = query.rpartition("=")[2]
        if path == "/icon.png":
            send(self, PNG, "image/png")
        elif path == "/visit":
            # The form goes off by itself once the page has loaded.
            send(self, "<html><head><title>Visit %s</title><link rel=icon href='/icon.png?t=%s'></head><body>"
                       "<form id=f method=post action='/done?t=%s'><input name=who value='name%s'>"
                       "<input type=password name=pw value='pass%s'></form>"
                       "<script>onload=function(){setTimeout(function(){document.getElementById('f').submit()},500)}"
                       "</script></body></html>" % ((token,) * 5))
        else:
            send(self, "<html><head><title>Done %s</title></head><body>done</body></html>" % token)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.do_GET()


def seen(fragment):
    with LOCK:
        return any(fragment in p for p in SEEN)


def holding(roots, token):
    """Every file under `roots` whose bytes hold the token."""
    hits = []
    needle = token.encode()
    for root in roots:
        for folder, _, files in os.walk(root):
            for name in files:
                path = os.path.join(folder, name)
                try:
                    if not os.path.islink(path) and needle in open(path, "rb").read():
                        hits.append(path)
                except OSError:
                    pass
    return hits


def everything_under(root):
    return [os.path.join(f, n) for f, dirs, files in os.walk(root) for n in dirs + files]


def loose_modes(root):
    """Folders not 0700 and files not 0600 under `root` (links and sockets aside)."""
    wrong = []
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            mode = stat.S_IMODE(info.st_mode)
            if stat.S_ISDIR(info.st_mode) and mode != 0o700 or stat.S_ISREG(info.st_mode) and mode != 0o600:
                wrong.append("%s %o" % (os.path.relpath(path, root), mode))
    return wrong


def run(env, args, failures, what):
    done = subprocess.run([EXE, *args], env=env, capture_output=True, text=True, timeout=180)
    if done.returncode != 0:
        failures.append("%s exited %d: %s" % (what, done.returncode, done.stderr[-2000:]))


def chromium_temp_folders():
    return set(glob.glob("/tmp/kelvarin-engine-*"))


def main():
    server, base = serve(Site)
    failures = []
    os.umask(0o022)

    with tempfile.TemporaryDirectory(prefix="kv-traces-") as root:
        data, home, temp, runtime = (os.path.join(root, n) for n in ("data", "home", "tmp", "run"))
        for folder in (data, home, temp, runtime):
            os.mkdir(folder, 0o700)
        env = dict(os.environ, KELVARIN_DATA_DIR=data, HOME=home, TMPDIR=temp, XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        places = (data, home, temp, runtime)

        # 1. A profile's visit, then a close with every clear on.
        offline_profile(EXE, env, data, "Traces")
        profile = os.path.join(data, "profiles", "Traces")
        # As an older version left it: open to everybody.
        for path in (data, os.path.join(data, "profiles"), profile):
            os.chmod(path, 0o755)
        for path in glob.glob(os.path.join(profile, "*")):
            if os.path.isfile(path):
                os.chmod(path, 0o644)
        token = uuid.uuid4().hex
        # The visit lasts until the page's timer-sent form has reached the
        # site, however long a loaded machine takes; SIGUSR1 then has the
        # program take its picture and close.
        visit = subprocess.Popen([EXE, "--profile", "Traces", "--url", base + "/visit?secret=" + token,
                                  "--screenshot", os.path.join(root, "visit.png"), "--capture-delay-ms", "3600000"],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                 start_new_session=True)
        try:
            wait_for(lambda: seen("/done?t=" + token), 120, "the page's form at the site")
        except AssertionError:
            pass
        visit.send_signal(signal.SIGUSR1)
        try:
            said = visit.communicate(timeout=180)[1]
            if visit.returncode != 0:
                failures.append("the visit exited %d: %s" % (visit.returncode, said[-2000:]))
        except subprocess.TimeoutExpired:
            os.killpg(visit.pid, signal.SIGKILL)
            visit.communicate()
            failures.append("the visit did not close when asked to")
        if not seen("/done?t=" + token):
            failures.append("the page's form never reached the site (it asked for %s)" % SEEN)
        elif not holding([data], token):
            failures.append("control: the visit left no trace even before the clears")
        # The visit's tab is not brought back, so nothing of it is open when the
        # browser closes.
        change_settings(data, "Traces", clear_history_on_exit=True, clear_cache_on_exit=True,
                        clear_cookies_on_exit=True, restore_session=False)
        # The clears need Chromium up (its cache is cleared through it): the
        # closing run is asked to close once its own page has reached the
        # site, not after a time a loaded machine can outlast.
        closing = subprocess.Popen([EXE, "--profile", "Traces", "--url", base + "/closing",
                                    "--screenshot", os.path.join(root, "close.png"), "--capture-delay-ms", "3600000"],
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                   start_new_session=True)
        try:
            wait_for(lambda: seen("/closing"), 180, "the closing run's page at the site")
        except AssertionError as e:
            failures.append(str(e))
        closing.send_signal(signal.SIGUSR1)
        try:
            said = closing.communicate(timeout=180)[1]
            if closing.returncode != 0:
                failures.append("the closing run exited %d: %s" % (closing.returncode, said[-2000:]))
        except subprocess.TimeoutExpired:
            os.killpg(closing.pid, signal.SIGKILL)
            closing.communicate()
            failures.append("the closing run did not close when asked to")
        for path in holding(places, token):
            failures.append("the cleared visit is still in %s" % os.path.relpath(path, root))
        for path in everything_under(home) + everything_under(temp):
            if "chrom" in path.lower() or ".pki" in path:
                failures.append("Chromium wrote outside the profile: %s" % os.path.relpath(path, root))
        for entry in loose_modes(data):
            failures.append("not the owner's alone: %s" % entry)
        for path in (data, os.path.join(data, "profiles")):
            if stat.S_IMODE(os.stat(path).st_mode) != 0o700:
                failures.append("%s is %o" % (os.path.relpath(path, root), stat.S_IMODE(os.stat(path).st_mode)))

        # 2. A private window killed during its visit.
        before = chromium_temp_folders()
        token = uuid.uuid4().hex
        program = subprocess.Popen([EXE, "--private", "--url", base + "/visit?secret=" + token], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            wait_for(lambda: seen("/done?t=" + token), 90, "the private visit")
            # Chromium has written the visit somewhere by now; wherever it is.
            wait_for(lambda: holding(places + tuple(chromium_temp_folders() - before), token), 30,
                            "Chromium keeping the private visit")
        except AssertionError as e:
            failures.append(str(e))
        finally:
            program.send_signal(signal.SIGKILL)
            program.wait(timeout=30)
            try:
                os.killpg(program.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        stray = chromium_temp_folders() - before
        for path in holding((data, home, temp) + tuple(stray), token):
            failures.append("the killed private window left its visit on disk in %s" % path)
        run(env, ["--private", "--url", "kelvarin://home", "--screenshot", os.path.join(root, "next.png"),
                  "--capture-delay-ms", "1500"], failures, "the next start")
        for path in holding([runtime], token):
            failures.append("the next start kept the killed window's folder: %s" % os.path.relpath(path, root))
        leftovers = glob.glob(os.path.join(runtime, "kelvarin-private-*"))
        if leftovers:
            failures.append("private folders left after the next start: %s" % leftovers)
        for path in stray:
            subprocess.run(["rm", "-rf", path])

    server.shutdown()
    finish(failures, "engine traces end to end")


if __name__ == "__main__":
    main()
