"""What the printing scripts share: a CUPS scheduler of the test's own on a
loopback port whose queues keep every document they are sent, the X screen
read with xwd and written as PNG, and real X input through xdotool."""
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
FIXTURE_PPD = os.path.join(SOURCE, "libs", "browser-print", "tests", "data", "kelvarin-test.ppd")
TOOLS = ("cupsd", "lpadmin", "lpstat", "pdftoppm", "pdfinfo", "xdotool", "xwd")


# Debian puts cupsd and lpadmin in /usr/sbin, which an ordinary user's PATH
# leaves out.
TOOL_PATH = os.pathsep.join(p for p in (os.environ.get("PATH", ""), "/usr/sbin", "/sbin") if p)


def tool(name):
    """The tool's full path, or its bare name when it is nowhere."""
    return shutil.which(name, path=TOOL_PATH) or name


def missing_tools():
    return [t for t in TOOLS if not shutil.which(t, path=TOOL_PATH)]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Scheduler:
    """cupsd in the foreground with its whole state in a temporary folder;
    the scheduler keeps each job's document as spool/dNNNNN-001."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kelvarin-cups-")
        for sub in ("etc/ppd", "spool", "tmp", "cache", "state", "log"):
            os.makedirs(os.path.join(self.dir, sub))
        self.port = free_port()
        with open(os.path.join(self.dir, "etc", "cupsd.conf"), "w") as f:
            f.write("Listen 127.0.0.1:%d\nLogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                    "PreserveJobFiles Yes\nPreserveJobHistory Yes\nMaxJobs 0\nDefaultPaperSize A4\n"
                    "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                    "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n" % self.port)
        files = ("ServerRoot {0}/etc\nRequestRoot {0}/spool\nTempDir {0}/tmp\nCacheDir {0}/cache\n"
                 "StateDir {0}/state\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n"
                 "ErrorLog {0}/log/error_log\nAccessLog {0}/log/access_log\nPageLog {0}/log/page_log\n"
                 "Sandboxing Relaxed\nFileDevice Yes\n").format(self.dir)
        # cupsd will not run its helpers as root; as anyone else it runs as them.
        if os.getuid() == 0:
            files += "User lp\nGroup lp\n"
        with open(os.path.join(self.dir, "etc", "cups-files.conf"), "w") as f:
            f.write(files)
        os.chmod(self.dir, 0o755)
        self.log = open(os.path.join(self.dir, "log", "cupsd.out"), "w")
        self.process = subprocess.Popen(
            [tool("cupsd"), "-f", "-c", os.path.join(self.dir, "etc", "cupsd.conf"), "-s",
             os.path.join(self.dir, "etc", "cups-files.conf")], stdout=self.log, stderr=subprocess.STDOUT)
        until = time.monotonic() + 10
        while time.monotonic() < until:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("cupsd did not start listening")

    @property
    def server(self):
        return "127.0.0.1:%d" % self.port

    def env(self):
        return dict(os.environ, CUPS_SERVER=self.server, CUPS_USER="kelvarin-test")

    def tool(self, name, *args):
        return subprocess.run([tool(name), *args], env=self.env(), capture_output=True, text=True, check=True,
                              timeout=30).stdout

    def add_queue(self, name, default=False):
        self.tool("lpadmin", "-p", name, "-E", "-v", "file:///dev/null", "-P", FIXTURE_PPD)
        if default:
            self.tool("lpadmin", "-d", name)

    def jobs(self, queue):
        """Job numbers the queue has taken, finished or not."""
        out = self.tool("lpstat", "-W", "all", "-o", queue)
        return sorted(int(line.split()[0].rsplit("-", 1)[1]) for line in out.splitlines() if line.strip())

    def finished_jobs(self, queue):
        out = self.tool("lpstat", "-W", "completed", "-o", queue)
        return sorted(int(line.split()[0].rsplit("-", 1)[1]) for line in out.splitlines() if line.strip())

    def kept_document(self, job):
        return os.path.join(self.dir, "spool", "d%05d-001" % job)

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        shutil.rmtree(self.dir, ignore_errors=True)


def screen():
    """The X screen as (width, height, rows of (r, g, b) bytes), from xwd."""
    data = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, check=True, timeout=30).stdout
    h = struct.unpack(">25I", data[:100])
    header, width, height, order, bpp, bpl, ncolors = h[0], h[4], h[5], h[7], h[11], h[12], h[19]
    offset, step = header + ncolors * 12, bpp // 8
    rows = []
    for y in range(height):
        line = data[offset + y * bpl: offset + y * bpl + width * step]
        row = bytearray(width * 3)
        if order == 0:  # blue, green, red in memory
            row[0::3], row[1::3], row[2::3] = line[2::step], line[1::step], line[0::step]
        else:
            row[0::3], row[1::3], row[2::3] = line[0::step], line[1::step], line[2::step]
        rows.append(bytes(row))
    return width, height, rows


def pixel(shot, x, y):
    row = shot[2][y]
    return tuple(row[x * 3: x * 3 + 3])


def write_png(shot, path):
    width, height, rows = shot
    raw = b"".join(b"\0" + r for r in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def count_colour(shot, colour, box, tolerance=12):
    """Pixels near `colour` inside box (left, top, right, bottom)."""
    left, top, right, bottom = box
    n = 0
    for y in range(top, bottom):
        row = shot[2][y]
        for x in range(left, right):
            p = row[x * 3: x * 3 + 3]
            if all(abs(a - b) <= tolerance for a, b in zip(p, colour)):
                n += 1
    return n


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True, timeout=30).stdout


def page_pictures(pdf, folder, dpi=40):
    """The document's pages as pictures (pdftoppm), as screen-like tuples."""
    prefix = os.path.join(folder, "page")
    subprocess.run(["pdftoppm", "-r", str(dpi), pdf, prefix], check=True, capture_output=True, timeout=120)
    pictures = []
    for name in sorted(os.listdir(folder)):
        if not name.startswith("page") or not name.endswith(".ppm"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        parts = data.split(maxsplit=3)  # P6, width, height, then maxval and the pixels
        width, height = int(parts[1]), int(parts[2])
        pixels = data[-width * height * 3:]
        pictures.append((width, height, [pixels[y * width * 3:(y + 1) * width * 3] for y in range(height)]))
    return pictures
