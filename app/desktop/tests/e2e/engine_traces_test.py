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
2. A private window visits a page that sets a cookie and local storage and
   is cacheable, sends its cookie again, and hands a download (with that
   cookie) to the browser; then the program and every process under it are
   killed with SIGKILL at once. No file anywhere the run could write (the
   data, home, temporary and runtime folders, /tmp and /dev/shm) holds the
   token: Chromium kept the visit in its memory alone. The next start
   removes what the killed run left in memory, the private display's
   cookie included.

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
import time
import uuid
import zlib

from e2e_support import QuietHandler, change_settings, finish, holding, offline_profile, send, serve, wait_for

EXE = sys.argv[1]
SEEN = []
COOKIES = []  # the Cookie header of each "/private-again"
LOCK = threading.Lock()
PRIVATE_FILE = b"private download " * 1000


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
        elif path == "/private":
            # Every store a page can fill, then its cookie sent again and a
            # download that needs it.
            send(self, "<html><head><title>Private %s</title></head><body><a id=dl href='/private-file'>file</a>"
                       "<script>localStorage.setItem('k', 'storage%s');"
                       "fetch('/private-again?t=%s').then(function(){document.getElementById('dl').click()})"
                       "</script></body></html>" % ((token,) * 3),
                 headers=[("Set-Cookie", "pc=%s; Path=/; Max-Age=3600" % token), ("Cache-Control", "max-age=3600")])
        elif path == "/private-again":
            with LOCK:
                COOKIES.append(self.headers.get("Cookie", ""))
            send(self, "again " + token, "text/plain", [("Cache-Control", "max-age=3600")])
        elif path == "/private-file":
            if "pc=" not in self.headers.get("Cookie", ""):
                self.send_error(403)
                return
            send(self, PRIVATE_FILE, "application/octet-stream",
                 [("Content-Disposition", "attachment; filename=\"private.bin\"")])
        else:
            send(self, "<html><head><title>Done %s</title></head><body>done</body></html>" % token)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.do_GET()


def seen(fragment):
    with LOCK:
        return any(fragment in p for p in SEEN)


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


def process_tree(root):
    """`root` and every process under it, as /proc shows them now."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rpartition(")")[2].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


def kill_tree(program):
    """SIGKILL for the program and every process under it at once: all are
    stopped first, so none of them sees another end and tidies up. Returns
    their command lines."""
    stopped = set()
    while True:
        fresh = set(process_tree(program.pid)) - stopped
        if not fresh:
            break
        for pid in fresh:
            try:
                os.kill(pid, signal.SIGSTOP)
            except ProcessLookupError:
                pass
        stopped |= fresh
    lines = []
    for pid in stopped:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                lines.append([a.decode(errors="replace") for a in f.read().split(b"\0")])
        except OSError:
            pass
    for pid in stopped:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    program.wait(timeout=30)
    wait_for(lambda: not any(alive(pid) for pid in stopped), 30, "the killed processes to end")
    return lines


def display_cookies(lines):
    """The cookie files the private displays among `lines` were started with."""
    return [line[line.index("-auth") + 1] for line in lines if "-auth" in line[:-1] and "Xvfb" in line[0]]


def written_since(roots, since, besides):
    """Files of ours under `roots` (but not under `besides`) changed since
    `since`: what a run that began then could have written in shared places."""
    found = []
    for root in roots:
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if not os.path.join(folder, d).startswith(besides)]
            for name in files:
                path = os.path.join(folder, name)
                try:
                    info = os.lstat(path)
                except OSError:
                    continue
                if stat.S_ISREG(info.st_mode) and info.st_uid == os.getuid() and info.st_mtime >= since:
                    found.append(path)
    return found


def files_holding(paths, token):
    hits = []
    for path in paths:
        try:
            with open(path, "rb") as f:
                if token.encode() in f.read():
                    hits.append(path)
        except OSError:
            pass
    return hits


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
        token = uuid.uuid4().hex
        began = time.time() - 1
        downloaded = os.path.join(home, "Downloads", "private.bin")
        program = subprocess.Popen([EXE, "--private", "--url", base + "/private?secret=" + token], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            wait_for(lambda: seen("/private-again?t=" + token), 90, "the private page's second request")
            with LOCK:
                if COOKIES != ["pc=" + token]:
                    failures.append("the private page's second request carried %s" % COOKIES)
            wait_for(lambda: os.path.exists(downloaded) and open(downloaded, "rb").read() == PRIVATE_FILE, 90,
                     "the private window's download, made with its cookie")
        except AssertionError as e:
            failures.append(str(e))
        finally:
            killed = kill_tree(program)
        cookies = display_cookies(killed)
        if not cookies and os.access("/usr/bin/Xvfb", os.X_OK):
            failures.append("control: the killed run had no private display (%s)" % killed)
        # Anything of ours changed during the run in the shared places is
        # searched whole; the run's own folders are searched anyway.
        shared = written_since(["/tmp", "/dev/shm"], began, root)
        for path in holding((data, home, temp, runtime), token) + files_holding(shared, token):
            failures.append("the killed private window left its visit on disk in %s" % path)
        run(env, ["--private", "--url", "kelvarin://home", "--screenshot", os.path.join(root, "next.png"),
                  "--capture-delay-ms", "1500"], failures, "the next start")
        leftovers = glob.glob(os.path.join(runtime, "kelvarin-private-*"))
        if leftovers:
            failures.append("private folders left after the next start: %s" % leftovers)
        for cookie in cookies:
            if os.path.exists(cookie):
                failures.append("the killed run's display cookie stayed after the next start: %s" % cookie)
                subprocess.run(["rm", "-rf", os.path.dirname(cookie)])

    server.shutdown()
    finish(failures, "engine traces end to end")


if __name__ == "__main__":
    main()
