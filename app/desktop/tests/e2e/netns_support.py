"""A network of the test's own for the real program: a user, network and
mount namespace with loopback up, a tun link holding the default route (so
Chromium counts itself online, while every packet off loopback ends in the
test's own reader), and /etc/resolv.conf replaced by one that sends every
name to a DNS responder of the test on 127.0.0.1:53, which records each name
asked and answers that it does not exist.

A script calls `run_in_own_network(main)`: the first run starts itself
again under `unshare -rnm`, where `main(names)` runs with the network set up;
`names` is the responder's `AskedNames`."""
import fcntl
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading

SKIP = 77  # ctest's skip code
INSIDE = "KELVARIN_OWN_NETWORK"

TUNSETIFF = 0x400454CA
IFF_TUN, IFF_NO_PI = 0x0001, 0x1000


class AskedNames:
    """Every question the responder was sent, in order: (name, type)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.asked = []

    def add(self, name, kind):
        with self.lock:
            self.asked.append((name, kind))

    def names(self):
        with self.lock:
            return sorted({n for n, _ in self.asked})

    def clear(self):
        with self.lock:
            self.asked.clear()


def question(packet):
    """The name (lower case, without the final dot) and type of a query."""
    at, labels = 12, []
    while at < len(packet) and packet[at]:
        size = packet[at]
        if size & 0xC0:
            raise ValueError("a pointer in a question")
        labels.append(packet[at + 1:at + 1 + size].decode("ascii", "replace"))
        at += 1 + size
    if at + 5 > len(packet):
        raise ValueError("a short question")
    return ".".join(labels).lower(), struct.unpack("!H", packet[at + 1:at + 3])[0], at + 5


def respond(sock, names):
    while True:
        packet, peer = sock.recvfrom(4096)
        try:
            name, kind, end = question(packet)
        except ValueError:
            continue
        names.add(name, kind)
        # The question back with NXDOMAIN and no records.
        sock.sendto(packet[:2] + struct.pack("!H", 0x8183) + packet[4:6] + b"\0" * 6 + packet[12:end], peer)


def serve_tcp(sock, names):
    """The same over TCP, for a resolver that retries there."""
    while True:
        conn, _ = sock.accept()
        with conn:
            try:
                size = struct.unpack("!H", conn.recv(2))[0]
                packet = b""
                while len(packet) < size:
                    part = conn.recv(size - len(packet))
                    if not part:
                        break
                    packet += part
                name, kind, end = question(packet)
                names.add(name, kind)
                answer = packet[:2] + struct.pack("!H", 0x8183) + packet[4:6] + b"\0" * 6 + packet[12:end]
                conn.sendall(struct.pack("!H", len(answer)) + answer)
            except (OSError, ValueError, struct.error):
                pass


def _setup(folder):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    tun = None
    try:
        subprocess.run(["ip", "tuntap", "add", "dev", "kt0", "mode", "tun"], check=True, capture_output=True)
        tun = os.open("/dev/net/tun", os.O_RDWR)
        fcntl.ioctl(tun, TUNSETIFF, struct.pack("16sH", b"kt0", IFF_TUN | IFF_NO_PI))
        for step in (["addr", "add", "10.77.0.1/24", "dev", "kt0"], ["link", "set", "kt0", "up"],
                     ["route", "add", "default", "dev", "kt0"]):
            subprocess.run(["ip", *step], check=True, capture_output=True)
        # What is sent off loopback is read here and dropped.
        threading.Thread(target=lambda: [os.read(tun, 65536) for _ in iter(int, 1)], daemon=True).start()
    except (OSError, subprocess.CalledProcessError) as e:
        print("no tun link (%s): loopback only, Chromium may count itself offline" % e)
    resolv = os.path.join(folder, "resolv.conf")
    with open(resolv, "w") as f:
        f.write("nameserver 127.0.0.1\noptions attempts:1 timeout:1\n")
    subprocess.run(["mount", "--bind", resolv, "/etc/resolv.conf"], check=True)
    # Nothing resolved from a hosts file but loopback itself.
    hosts = os.path.join(folder, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n::1 localhost\n")
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    return tun


def run_in_own_network(main):
    if os.environ.get(INSIDE):
        with tempfile.TemporaryDirectory(prefix="kelvarin-netns-") as folder:
            _setup(folder)
            names = AskedNames()
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            udp.bind(("127.0.0.1", 53))
            tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            tcp.bind(("127.0.0.1", 53))
            tcp.listen(16)
            threading.Thread(target=respond, args=(udp, names), daemon=True).start()
            threading.Thread(target=serve_tcp, args=(tcp, names), daemon=True).start()
            main(names)
        return
    if not shutil.which("unshare") or not shutil.which("ip"):
        print("needs unshare and ip")
        sys.exit(SKIP)
    probe = subprocess.run(["unshare", "-rnm", "true"], capture_output=True)
    if probe.returncode != 0:
        print("no user, network and mount namespaces here:", probe.stderr.decode(errors="replace").strip())
        sys.exit(SKIP)
    env = dict(os.environ, **{INSIDE: "1"})
    sys.exit(subprocess.run(["unshare", "-rnm", sys.executable, *sys.argv], env=env).returncode)
