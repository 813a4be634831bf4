#!/usr/bin/env python3
"""Printing by hand: the real program under the test's X server, a loopback
site and a CUPS scheduler of the test's own with two queues that keep what
they are sent. With real X input (xdotool): Ctrl+P on a web page opens the
print dialog with the page in its preview; the other queue is chosen from
Destination and Print pressed; the job reaches that queue, the dialog says
"Sent to the printer." only once the scheduler holds the job, and the kept
document shows the page (pdftoppm). Then a PDF opened in the viewer from the
loopback site prints both its pages to the queue the dialog remembered.

Screenshots go to $KELVARIN_SCREENSHOT_DIR when it is set.

Usage: print_test.py KELVARIN_EXECUTABLE
"""
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from e2e_support import offline_profile, run, stop, wait_for
from print_support import Scheduler, count_colour, missing_tools, page_pictures, pixel, screen, write_png, xdotool

EXE = sys.argv[1]
SKIP = 77  # ctest's skip code

PAGE_GREEN = (0, 200, 83)
RED, BLUE = (255, 0, 0), (0, 0, 255)
PAGE = ("<html><head><title>Printed page</title></head>"
        "<body style='margin:0;background:rgb(0,200,83);print-color-adjust:exact;-webkit-print-color-adjust:exact'>"
        "<h1 style='font-size:60px;margin:0'>Kelvarin prints</h1>"
        "<a href='/papers/two.pdf' style='position:absolute;left:700px;top:250px;width:240px;height:160px;"
        "background:rgb(41,98,255)'></a></body></html>")
LINK = (820, 96 + 330)  # the link's middle in the window (the page starts 96 px down)


def two_page_pdf():
    """A red page and a blue one, with an exact cross-reference table."""
    pages = [b"1 0 0 rg 0 0 612 792 re f", b"0 0 1 rg 0 0 612 792 re f"]
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"]
    for i, content in enumerate(pages):
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R >>" % (4 + 2 * i))
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
    out, offsets = b"%PDF-1.4\n", []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (n, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    return out + b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)


DOCUMENT = two_page_pdf()


class Site(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/":
            body, kind = PAGE.encode(), "text/html; charset=utf-8"
        elif self.path == "/papers/two.pdf":
            body, kind = DOCUMENT, "application/pdf"
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def near(a, b, tolerance=30):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def share(picture, colour):
    """The part of a picture's pixels near `colour`."""
    width, height, _ = picture
    return count_colour(picture, colour, (0, 0, width, height), tolerance=40) / float(width * height)


class Window:
    """The program's window on the X screen and its print dialog, which the
    window centres at a size made from its own."""

    def __init__(self, wid):
        self.wid = wid
        g = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", wid).split())
        self.x, self.y, self.w, self.h = int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])
        self.dw = min(max(self.w - 60, 520), 940)
        self.dh = min(max(self.h - 150, 300), 640)
        self.dx = self.x + (self.w - self.dw) // 2
        self.dy = self.y + (self.h - self.dh) // 2

    def at(self, x, y):
        return pixel(screen(), self.x + x, self.y + y)

    def click(self, x, y):
        # A moment between moving and pressing, so the window has drawn the hover.
        xdotool("mousemove", str(x), str(y))
        time.sleep(0.4)
        xdotool("click", "1")

    def dialog_box(self):
        return (self.dx, self.dy, self.dx + self.dw, self.dy + self.dh)

    def dialog_open(self):
        shot = screen()
        # The dialog's white face, and the darkened window around it.
        face = pixel(shot, self.dx + self.dw - 60, self.dy + 40)
        around = pixel(shot, self.x + 20, self.y + self.h - 40)
        return near(face, (255, 255, 255), 6) and max(around) < 185

    def open_dialog(self, what):
        for attempt in range(3):
            # Focus by a click on the page, as a person would, then the keys.
            self.click(self.x + 300, self.y + 500)
            time.sleep(0.5)
            # Held for a few frames: a chord pressed and let go within one
            # frame may never be seen down.
            xdotool("keydown", "ctrl", "keydown", "p")
            time.sleep(0.3)
            xdotool("keyup", "p", "keyup", "ctrl")
            try:
                return wait_for(self.dialog_open, 20, "the print dialog for " + what)
            except AssertionError:
                if attempt == 2:
                    raise

    def destination(self):
        return self.dx + 591, self.dy + 120

    def destination_entry(self, index):
        return self.dx + 530, self.dy + 167 + 25 * index

    def print_button(self):
        return self.dx + self.dw - 57, self.dy + self.dh - 31

    def message(self, kind):
        """Pixels of the status line's text of the given kind ("sent" green
        or "error" red); the line lies between the body and the buttons."""
        shot = screen()
        n = 0
        for y in range(self.dy + self.dh - 105, self.dy + self.dh - 45):
            row = shot[2][y]
            for x in range(self.dx + 10, self.dx + self.dw // 2):
                r, g, b = row[x * 3: x * 3 + 3]
                if kind == "sent" and g - r >= 40 and g - b >= 25 and r < 200:
                    n += 1
                elif kind == "error" and r - g >= 60 and r - b >= 60:
                    n += 1
        return n


def keep(shot, name):
    folder = os.environ.get("KELVARIN_SCREENSHOT_DIR")
    if folder:
        os.makedirs(folder, exist_ok=True)
        write_png(shot, os.path.join(folder, name))


def print_and_wait(window, cups, queue, jobs_before, what):
    """Presses Print and waits for the dialog's message; the scheduler must
    hold the new job by the time "Sent to the printer." shows."""
    window.click(*window.print_button())
    wait_for(lambda: window.message("sent") > 30 or window.message("error") > 30, 90,
             "a message after printing " + what)
    if window.message("error") > 30:
        keep(screen(), "print-error.png")
        raise AssertionError("the dialog reported an error printing " + what)
    jobs = cups.jobs(queue)
    if len(jobs) != len(jobs_before) + 1:
        raise AssertionError("sent shown for %s, but %s holds jobs %s" % (what, queue, jobs))
    job = jobs[-1]
    # The queue's device takes it in a moment; the kept document stays.
    wait_for(lambda: job in cups.finished_jobs(queue), 30, "job %d to finish" % job)
    return job


def main():
    if not os.environ.get("DISPLAY") or missing_tools():
        print("needs an X server and", ", ".join(missing_tools()) or "a display")
        sys.exit(SKIP)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Site)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    cups = Scheduler()
    program = None
    data_dir = tempfile.mkdtemp(prefix="kelvarin-print-e2e-")
    log_path = os.path.join(data_dir, "program.log")
    try:
        cups.add_queue("Kelvarin_Office", default=True)
        cups.add_queue("Kelvarin_Tray")
        # The program's print folder (and Chromium's temporary files) go
        # with the test's folder, not into the shared temp folder.
        temp = os.path.join(data_dir, "tmp")
        os.makedirs(temp)
        env = dict(cups.env(), KELVARIN_DATA_DIR=data_dir, TMPDIR=temp)
        offline_profile(EXE, env, data_dir, "Print", onboarding_done=True)
        # What the program says is kept for the failure's message.
        with open(log_path, "wb") as log:
            program = subprocess.Popen([EXE, "--profile", "Print", "--url", base + "/"], env=env,
                                       stdout=log, stderr=subprocess.STDOUT, start_new_session=True)

        def shown_window():
            if program.poll() is not None:
                raise AssertionError("the program ended (%d) before its window showed" % program.returncode)
            return xdotool("search", "--onlyvisible", "--pid", str(program.pid)).split()
        wid = wait_for(shown_window, 60, "the window")[0]
        window = Window(wid)
        wait_for(lambda: near(window.at(300, 500), PAGE_GREEN), 120, "the page painted")

        # 1. A web page: Ctrl+P, the dialog with the page in its preview.
        window.open_dialog("the page")
        # The preview (the dialog's left column) shows the green page.
        wait_for(lambda: count_colour(screen(), PAGE_GREEN, (window.dx, window.dy, window.dx + 360,
                                                             window.dy + window.dh)) > 20000, 30,
                 "the page in the preview")
        shot = screen()
        keep(shot, "print-dialog.png")
        # The other queue, from the Destination list.
        window.click(*window.destination())
        time.sleep(1.0)
        keep(screen(), "print-destinations.png")
        window.click(*window.destination_entry(1))
        time.sleep(1.0)
        keep(screen(), "print-chosen.png")
        job = print_and_wait(window, cups, "Kelvarin_Tray", [], "the page")
        keep(screen(), "print-sent.png")
        if cups.jobs("Kelvarin_Office"):
            raise AssertionError("the default queue got a job: %s" % cups.jobs("Kelvarin_Office"))
        with tempfile.TemporaryDirectory() as pages:
            printed = page_pictures(cups.kept_document(job), pages)
            if len(printed) != 1 or share(printed[0], PAGE_GREEN) < 0.5:
                raise AssertionError("the printed page does not show the page (%d pages)" % len(printed))
            # The heading's black letters at the top of the sheet.
            top = (printed[0][0], printed[0][1] // 8, printed[0][2][: printed[0][1] // 8])
            if count_colour(top, (0, 0, 0), (0, 0, top[0], top[1]), tolerance=60) < 20:
                raise AssertionError("the heading is missing from the printed page")
        xdotool("key", "--window", wid, "Escape")
        wait_for(lambda: not window.dialog_open(), 15, "the dialog to close")

        # 2. A PDF from the loopback site in the viewer, printed whole.
        window.click(window.x + LINK[0], window.y + LINK[1])
        wait_for(lambda: near(window.at(400, 500), RED, 40), 60, "the PDF's first page in the viewer")
        keep(screen(), "print-viewer.png")
        window.open_dialog("the PDF")
        # The remembered queue is chosen: Print at once.
        job = print_and_wait(window, cups, "Kelvarin_Tray", [job], "the PDF")
        keep(screen(), "print-pdf-sent.png")
        with tempfile.TemporaryDirectory() as pages:
            printed = page_pictures(cups.kept_document(job), pages)
            if len(printed) != 2 or share(printed[0], RED) < 0.5 or share(printed[1], BLUE) < 0.5:
                raise AssertionError("the printed PDF is not its red and blue pages (%d pages)" % len(printed))
    except AssertionError:
        keep(screen(), "print-failure.png")
        if os.path.exists(log_path):
            with open(log_path, "rb") as log:
                print("the program said:\n" + log.read()[-3000:].decode(errors="replace"))
        raise
    finally:
        if program is not None:
            stop(program)
        cups.close()
        server.shutdown()
        shutil.rmtree(data_dir, ignore_errors=True)
    print("printing by hand: ok")


if __name__ == "__main__":
    run(main)
