"""What the end-to-end scripts share: a loopback site, a profile made
offline before its first real start, reading and changing what the profile
stored, a byte search for a token on disk, waiting on a condition, and
stopping a program with everything it started."""
import http.server
import json
import os
import signal
import sqlite3
import re
import subprocess
import sys
import threading
import time


def send(handler, body, content_type="text/html; charset=utf-8", headers=()):
    """Answers the handler's request with 200 and the body (str or bytes)."""
    data = body.encode() if isinstance(body, str) else body
    handler.send_response(200)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(data)))
    for name, value in headers:
        handler.send_header(name, value)
    handler.end_headers()
    handler.wfile.write(data)


def send_attachment_head(handler, name, size, headers=()):
    """Starts an answer with the file `name` of `size` bytes as an attachment,
    in the range the request asks for (the download manager's connections ask
    for ranges); returns the first and last byte to send."""
    first, last = 0, size - 1
    asked = re.fullmatch(r"bytes=(\d+)-(\d*)", handler.headers.get("Range", ""))
    if asked:
        first = int(asked.group(1))
        if asked.group(2):
            last = min(int(asked.group(2)), last)
        handler.send_response(206)
        handler.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
    else:
        handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Disposition", "attachment; filename=\"%s\"" % name)
    handler.send_header("Accept-Ranges", "bytes")
    for header, value in headers:
        handler.send_header(header, value)
    handler.send_header("Content-Length", str(last - first + 1))
    handler.end_headers()
    return first, last


class QuietHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass


def pages_handler(pages):
    """A handler serving each path of `pages` (path -> HTML) and 404 for the rest."""
    class Pages(QuietHandler):
        def do_GET(self):
            body = pages.get(self.path.split("?")[0])
            if body is None:
                self.send_error(404)
                return
            send(self, body)
    return Pages


def serve(handler):
    """Starts a threaded site on 127.0.0.1; returns (server, base address)."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_address[1]


def link_clicking_page(title, href, text):
    """A page whose script follows its one link shortly after it loads."""
    return ("<html><head><title>%s</title></head><body>"
            "<a id='link' href='%s'>%s</a>"
            "<script>setTimeout(function(){document.getElementById('link').click();}, 800);</script>"
            "</body></html>" % (title, href, text))


def profile_database(data_dir, profile):
    return os.path.join(data_dir, "profiles", profile, "browser.sqlite")


def kv(data_dir, profile, key):
    """The profile's stored JSON value for `key`, or None."""
    db = sqlite3.connect(profile_database(data_dir, profile))
    try:
        row = db.execute("SELECT value FROM kv WHERE key = ?", (key,)).fetchone()
    finally:
        db.close()
    return json.loads(row[0]) if row else None


def session_addresses(data_dir, profile):
    """The addresses of the stored session's tabs, [] before one is stored."""
    session = kv(data_dir, profile, "session")
    return [t["address"] for t in session["tabs"]] if session else []


def history(data_dir, profile):
    db = sqlite3.connect(profile_database(data_dir, profile))
    try:
        return sorted(r[0] for r in db.execute("SELECT url FROM history"))
    finally:
        db.close()


def change_settings(data_dir, profile, **values):
    """Writes the given settings into the profile's stored record."""
    db = sqlite3.connect(profile_database(data_dir, profile))
    try:
        settings = json.loads(db.execute("SELECT value FROM kv WHERE key = 'settings'").fetchone()[0])
        settings.update(values)
        db.execute("UPDATE kv SET value = ? WHERE key = 'settings'", (json.dumps(settings),))
        db.commit()
    finally:
        db.close()


def offline_profile(exe, env, data_dir, profile, **values):
    """Makes the profile with a start too short for the filter-list refresh
    (1.5 s after start), then subscribes it to no list and turns off the
    shortcuts' icon fetch, so no later run of it fetches from the network;
    `values` are further settings."""
    subprocess.run([exe, "--profile", profile, "--url", "kelvarin://home", "--screenshot",
                    os.path.join(data_dir, profile + "-made.png"), "--capture-delay-ms", "300"],
                   env=env, capture_output=True, timeout=120)
    change_settings(data_dir, profile, **{"filter_lists": [], "auto_shortcut_icons": False, **values})


def holding(roots, token, utf16=False):
    """Every file under `roots` whose bytes hold the token (with `utf16`
    also as UTF-16, in which Chromium keeps some of its texts); links are
    not followed."""
    hits = []
    needles = (token.encode(), token.encode("utf-16-le")) if utf16 else (token.encode(),)
    for root in roots:
        for folder, _, files in os.walk(root):
            for name in files:
                path = os.path.join(folder, name)
                try:
                    if not os.path.islink(path):
                        with open(path, "rb") as f:
                            data = f.read()
                        if any(n in data for n in needles):
                            hits.append(path)
                except OSError:
                    pass  # gone while the walk ran
    return hits


def wait_for(condition, seconds, what, also=()):
    """Polls until `condition` returns something true and returns it. A read
    that fails while the program is writing (a locked database, a half
    written file, a short screen read, a busy display, or an error of
    `also`) counts as not yet."""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        try:
            value = condition()
            if value:
                return value
        except (sqlite3.Error, OSError, ValueError, TypeError, KeyError, IndexError, subprocess.CalledProcessError,
                *also):
            pass
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def near(a, b, tolerance=24):
    """Colours equal within `tolerance` per channel."""
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def stop(program):
    """SIGTERM to the program's process group, then SIGKILL to what is left."""
    try:
        os.killpg(program.pid, signal.SIGTERM)
        program.wait(timeout=15)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        pass
    try:
        os.killpg(program.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def finish(failures, name):
    """Prints the failures and exits 1 if there are any, else says `name` is ok."""
    for f in failures:
        print("FAIL:", f)
    if failures:
        sys.exit(1)
    print(name + ": ok")


def run(main):
    """Runs a test's `main`: a failed check is printed, and the test exits 1."""
    try:
        main()
    except AssertionError as e:
        print("FAIL:", e)
        sys.exit(1)
