#!/usr/bin/env python3
"""The window by hand, what it shows after the user's commands and where
their keys go: the real program on an X server of the test's own against a
loopback site, driven with real X input (xdotool) on the controls a screen
reader finds by their accessible names (AT-SPI), checked from the
accessibility tree, the profile and the site.

1. After Ctrl+W and Ctrl+Shift+T the address field shows the active tab's
   address.
2. "Stay" on the leave-page question: the field shows the page still
   shown, the tab keeps its title.
3. The permission prompt's "Remember my choice" switch keeps its state for
   the window's next prompt, of another site too.
4. A page's alert, confirm and prompt answer Enter and Escape; the
   prompt's field has the keyboard when it opens.
5. A page that has the keyboard gets Tab and Enter alone: no tab of the
   strip takes the focus or switches.
6. A link that turns into a download leaves the tab's address, title and
   history as they were.
7. One Back from the PDF viewer returns to the page it was opened from,
   under that page's title.

KELVARIN_E2E_STEPS, a comma-separated list of step names, runs only those.

Usage: window_keys_test.py KELVARIN_EXECUTABLE
"""
import os
import subprocess
import sys
import tempfile
import time

from atspi_support import (ADDRESS_BAR, glib_error, key, navigate, prompt_takes_presses, run_on_own_screen, tree_of,
                           type_into, window_of, xdotool)
from e2e_support import (QuietHandler, finish, history, link_clicking_page, offline_profile, send, send_attachment_head, serve,
                         stop, wait_for)

EXE = sys.argv[1]

BIG = bytes((i * 13 + i // 509) % 256 for i in range(3 * 1024 * 1024))
SMALL_PDF = (b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
             b"2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
             b"3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
             b"trailer<</Root 1 0 R>>\n%%EOF\n")


def page(title, body="", script="", colour="#eee"):
    return ("<html><head><title>%s</title></head><body style='margin:0;height:100vh;background:%s'>%s"
            "<script>%s</script></body></html>" % (title, colour, body, script))


# A click anywhere on the page asks the dialog; its answer becomes the title.
DIALOG_SCRIPTS = {
    "alert": "alert('Hello');document.title='alert answered';",
    "confirm": "document.title='confirm '+confirm('Sure?');",
    "prompt": "document.title='prompt '+prompt('Your name?','');",
}

PAGES = {
    "/one": page("One", colour="#cfe"),
    "/two": page("Two", colour="#fce"),
    # The page asks before it goes, once the user has touched it.
    "/leave": page("Leave", script="window.addEventListener('beforeunload',function(e){e.preventDefault();"
                                   "e.returnValue='';});"),
    "/ask": page("Ask", script="document.body.onclick=function(){Notification.requestPermission().then("
                               "function(a){document.title='answer '+a;});};"),
    # Three links; the one that has the focus names itself in the title.
    "/links": page("Links", body="".join("<a id='l%d' href='/two' style='display:block;font-size:24px' "
                                         "onfocus=\"document.title='link %d'\">link %d</a>" % (n, n, n)
                                         for n in (1, 2, 3))),
    "/files": page("Files"),
    # Its script follows its link, which the site answers with a file.
    "/files-linked": link_clicking_page("Files", "/linked", "linked"),
    "/document": page("Document page", body="<a href='/paper.pdf' style='display:block;width:100vw;height:100vh'>"
                                            "</a>"),
}
for kind, script in DIALOG_SCRIPTS.items():
    PAGES["/" + kind] = page("Dialog " + kind, script="document.body.onclick=function(){%s};" % script)


# Address -> (file name, body) of the files the site sends as downloads.
DOWNLOADS = {"/download": ("small.txt", b"small file\n"), "/big.bin": ("big.bin", BIG),
             "/linked": ("linked.txt", b"linked file\n")}


class Site(QuietHandler):
    def do_GET(self):
        path = self.path.split("?")[0]
        if path in DOWNLOADS:
            self.send_download(*DOWNLOADS[path])
            return
        if path == "/paper.pdf":
            send(self, SMALL_PDF, "application/pdf")
            return
        body = PAGES.get(path)
        if body is None:
            self.send_error(404)
            return
        send(self, body)

    def send_download(self, name, body):
        """The file as an attachment, in the ranges the download manager's
        connections ask for."""
        first, last = send_attachment_head(self, name, len(body))
        try:
            self.wfile.write(body[first:last + 1])
        except (BrokenPipeError, ConnectionResetError):
            pass


def address_text(window):
    return window.control("entry", ADDRESS_BAR).get_text(0, -1)


def until_address(window, address, what):
    try:
        window.until(lambda: address_text(window) == address, 15, what)
    except AssertionError:
        raise AssertionError("%s: the address field shows %r, not %r" % (what, address_text(window), address))


def chord(name, done, what, seconds=20):
    """Presses the chord until `done` holds; a press a busy frame let go is
    pressed again."""
    until = time.monotonic() + seconds
    while True:
        xdotool("key", "--clearmodifiers", name)
        try:
            return wait_for(done, 4, what, also=(glib_error(),))
        except AssertionError:
            if time.monotonic() > until:
                raise


def click_page(window, title):
    window.click(window.control("document web", title, 30))


def strip_tabs(window):
    return window.reader.all("page tab", inside="Tabs")


def tab_names(window):
    return [t.get_name() for t in strip_tabs(window)]


def selected_tab(window):
    for tab in strip_tabs(window):
        if window.reader.has(tab, window.reader.Atspi.StateType.SELECTED):
            return tab.get_name()
    return None


def commands_keep_the_address(window, base, failures):
    navigate(window, base + "/one", "One")
    chord("ctrl+t", lambda: len(tab_names(window)) == 2, "a second tab after Ctrl+T")
    navigate(window, base + "/two", "Two")
    # A new tab puts the keyboard in the empty field; the field keeps it
    # through the commands that follow.
    chord("ctrl+t", lambda: len(tab_names(window)) == 3, "a third tab after Ctrl+T")
    for keys, tabs, address in (("ctrl+w", 2, "/two"), ("ctrl+w", 1, "/one"), ("ctrl+shift+t", 2, "/two")):
        chord(keys, lambda: len(tab_names(window)) == tabs, "%d tabs after %s" % (tabs, keys))
        try:
            until_address(window, base + address, "after %s" % keys)
        except AssertionError as e:
            failures.append(str(e))
    chord("ctrl+w", lambda: len(tab_names(window)) == 1, "one tab again")


def stay_keeps_the_page(window, base, failures):
    navigate(window, base + "/leave", "Leave")
    click_page(window, "Leave")  # the page may ask only once the user has touched it
    entry = window.control("entry", ADDRESS_BAR)
    type_into(window, entry, ADDRESS_BAR, base + "/one", "the address bar")
    key("Return")
    window.control("push button", "Stay", 20)
    window.press_until("push button", "Stay", lambda: window.reader.one("push button", "Stay") is None, 15,
                       "the leave-page question gone after Stay")
    try:
        until_address(window, base + "/leave", "after Stay")
    except AssertionError as e:
        failures.append(str(e))
    if selected_tab(window) != "Leave":
        failures.append("after Stay the tab is titled %r, not 'Leave'" % selected_tab(window))
    # The page asks again as it is left for good.
    type_into(window, window.control("entry", ADDRESS_BAR), ADDRESS_BAR, base + "/one", "the address bar")
    key("Return")
    window.press_until("push button", "Leave", lambda: window.reader.one("document web", "One"), 30,
                       "the next page after Leave")


REMEMBER = "Remember my choice for this site"


def remember_switch_stays(window, base, port, failures):
    checked = window.reader.Atspi.StateType.CHECKED
    for n, site in enumerate((base, "http://localhost:%d" % port)):
        navigate(window, site + "/ask", "Ask")
        for attempt in range(3):
            click_page(window, "Ask")
            try:
                window.control("toggle button", REMEMBER, 6)
                prompt_takes_presses()
                break
            except AssertionError:
                if attempt == 2:
                    raise AssertionError("no permission prompt after three clicks on the page")
        switch = window.control("toggle button", REMEMBER)
        if n == 0:
            if window.reader.has(switch, checked):
                failures.append("the first prompt's switch is on before it was touched")
            window.press_until("toggle button", REMEMBER,
                               lambda: window.reader.has(window.reader.one("toggle button", REMEMBER), checked), 15,
                               "the switch on")
        elif not window.reader.has(switch, checked):
            failures.append("the switch turned on in the first prompt is off in the next one")
        window.press_until("push button", "Block", lambda: window.reader.one("toggle button", REMEMBER) is None, 15,
                           "the prompt gone after Block")


def answer_by_key(window, kind, keys, typed, expected, failures):
    """Clicks the dialog page, answers with `keys` (typing `typed` first)
    and waits for the page's title `expected`."""
    title = "Dialog " + kind
    window.control("document web", title, 30)
    for attempt in range(3):
        click_page(window, title)
        try:
            window.control("push button", "OK", 6)
            prompt_takes_presses()
            break
        except AssertionError:
            if attempt == 2:
                raise AssertionError("%s: no dialog after three clicks on the page" % kind)
    if typed:
        field = window.control("entry", "Your answer")
        try:
            window.until(lambda: "Your answer" in window.reader.focused(), 10, "the focus on the prompt's field")
        except AssertionError:
            failures.append("%s: the field does not have the keyboard when the dialog opens (focus on %s)"
                            % (kind, window.reader.focused()))
            window.click(field)
        xdotool("type", "--delay", "40", typed)
        window.until(lambda: window.reader.one("entry", "Your answer").get_text(0, -1) == typed, 15,
                     "the typed answer")
    # Pressed again should a key still go astray on a busy machine.
    until = time.monotonic() + 20
    while window.reader.one("push button", "OK") is not None and time.monotonic() < until:
        key(keys)
        try:
            window.until(lambda: window.reader.one("push button", "OK") is None, 2, "the dialog gone")
        except AssertionError:
            pass
    if window.reader.one("push button", "OK") is not None:
        failures.append("%s: %s did not answer the dialog" % (kind, keys))
        window.press_until("push button", "OK", lambda: window.reader.one("push button", "OK") is None, 15,
                           "the dialog answered with its button")
        return
    try:
        window.control("document web", expected, 15)
    except AssertionError:
        failures.append("%s: after %s the page is titled %r, not %r" % (
            kind, keys, [o.get_name() for o in window.reader.all("document web")], expected))


def dialogs_by_keyboard(window, base, failures):
    for kind, keys, typed, expected in (
            ("alert", "Return", "", "alert answered"),
            ("confirm", "Return", "", "confirm true"),
            ("confirm", "Escape", "", "confirm false"),
            ("prompt", "Return", "kelvarin", "prompt kelvarin"),
            ("prompt", "Escape", "kelvarin", "prompt null")):
        navigate(window, base + "/" + kind, "Dialog " + kind)
        answer_by_key(window, kind, keys, typed, expected, failures)


def keys_stay_in_the_page(window, base, failures):
    # Two tabs, so that a tab of the strip taking Enter would show.
    navigate(window, base + "/one", "One")
    chord("ctrl+t", lambda: len(tab_names(window)) == 2, "a second tab")
    navigate(window, base + "/links", "Links")
    page = window.control("document web", "Links")
    box = page.get_extents(window.reader.Atspi.CoordType.WINDOW)
    # A click on the page's empty lower part: no link takes it.
    window.click_at(box.x + box.width // 2, box.y + box.height - 40)
    for n in (1, 2, 3):
        key("Tab")
        window.control("document web", "link %d" % n, 10)
    focused_tabs = [o.get_name() for o in strip_tabs(window)
                    if window.reader.has(o, window.reader.Atspi.StateType.FOCUSED)]
    if focused_tabs:
        failures.append("Tab in the page also gave the focus to the tab strip's %s" % focused_tabs)
    key("Return")
    try:
        window.until(lambda: selected_tab(window) == "Two", 20, "the link followed in the page's own tab")
    except AssertionError:
        failures.append("Enter in the page did not follow its link in its own tab (the strip has %r selected)"
                        % selected_tab(window))
    chord("ctrl+w", lambda: len(tab_names(window)) == 1, "one tab again")


def download_leaves_the_tab(window, base, home, data_dir, failures):
    for how, path in (("typed", "/download"), ("typed", "/big.bin"), ("link", "/linked")):
        name, body = DOWNLOADS[path]
        what = "%s %s" % (how, path)
        files = "/files" if how == "typed" else "/files-linked"
        navigate(window, base + files, "Files")
        target = os.path.join(home, "Downloads", name)
        if how == "typed":
            type_into(window, window.control("entry", ADDRESS_BAR), ADDRESS_BAR, base + path, "the address bar")
            key("Return")
        def whole():
            # The site's second file asks leave to download several files.
            allow = window.reader.one("push button", "Allow", inside="permission-prompt")
            if allow is not None:
                window.click(allow)
            return os.path.exists(target) and os.path.getsize(target) == len(body)
        try:
            window.until(whole, 60, "the file " + target)
        except AssertionError:
            folder = os.path.dirname(target)
            raise AssertionError("no whole %s after %s; the folder holds %s" % (
                name, what, {f: os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder)}
                if os.path.isdir(folder) else "nothing"))
        try:
            until_address(window, base + files, "after the download of " + what)
        except AssertionError as e:
            failures.append(str(e))
        if selected_tab(window) != "Files":
            failures.append("after the download of %s the tab is titled %r" % (what, selected_tab(window)))
    visits = [u for u in history(data_dir, "Keys") if u.endswith(tuple(DOWNLOADS))]
    if visits:
        failures.append("the history holds the downloads %s as visits" % visits)


def back_from_the_viewer(window, base, failures):
    for how in ("link", "typed"):
        page = navigate(window, base + "/document", "Document page")
        if how == "link":
            window.click(page)
        else:
            type_into(window, window.control("entry", ADDRESS_BAR), ADDRESS_BAR, base + "/paper.pdf", "the address bar")
            key("Return")
        window.until(lambda: selected_tab(window) == "PDF: paper.pdf", 30, "the PDF viewer's tab (%s)" % how)
        window.press_until("push button", "Back", lambda: selected_tab(window) != "PDF: paper.pdf", 20,
                           "the viewer left after Back", inside="Toolbar")
        try:
            window.control("document web", "Document page", 30)
        except AssertionError:
            failures.append("one Back from the viewer opened by %s shows %r under the tab %r, not the page it was "
                            "opened from" % (how, [o.get_name() for o in window.reader.all("document web")],
                                             selected_tab(window)))
            continue
        if selected_tab(window) != "Document page":
            failures.append("back from the viewer opened by %s the tab is titled %r" % (how, selected_tab(window)))
        try:
            until_address(window, base + "/document", "back from the viewer opened by " + how)
        except AssertionError as e:
            failures.append(str(e))


def main(Atspi):
    server, base = serve(Site)
    port = server.server_address[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="kelvarin-keys-", ignore_cleanup_errors=True) as data_dir:
        home = os.path.join(data_dir, "home")
        os.makedirs(home)
        env = dict(os.environ, KELVARIN_DATA_DIR=data_dir, HOME=home, USERPROFILE=home)
        offline_profile(EXE, env, data_dir, "Keys", onboarding_done=True)
        program = subprocess.Popen([EXE, "--profile", "Keys"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            window = window_of(Atspi, program)
            window.control("entry", ADDRESS_BAR, 60)
            steps = (("commands", lambda: commands_keep_the_address(window, base, failures)),
                     ("stay", lambda: stay_keeps_the_page(window, base, failures)),
                     ("remember", lambda: remember_switch_stays(window, base, port, failures)),
                     ("dialogs", lambda: dialogs_by_keyboard(window, base, failures)),
                     ("keys in the page", lambda: keys_stay_in_the_page(window, base, failures)),
                     ("download", lambda: download_leaves_the_tab(window, base, home, data_dir, failures)),
                     ("pdf back", lambda: back_from_the_viewer(window, base, failures)))
            only = os.environ.get("KELVARIN_E2E_STEPS")
            for name, step in steps:
                if only and name not in only.split(","):
                    continue
                try:
                    step()
                except AssertionError as e:
                    failures.append("%s: %s" % (name, e))
                    print("the accessibility tree after %r:\n%s" % (name, tree_of(window.reader)))
                key("Escape")
        finally:
            stop(program)
    server.shutdown()
    finish(failures, "window keys")


if __name__ == "__main__":
    run_on_own_screen(main, timeout=1200)
