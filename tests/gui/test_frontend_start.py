"""The front end's start in the real program: the window it shows, the title bar's
buttons on a real window manager, what start-up leaves behind in the data folder,
settings kept across a restart, and the Help and About dialogs.

KORVALE_TEST_ASSET_DIR=DIR runs the page from a fresh `vite build` instead of the
built-in assets."""
import json
import os
import re
import shutil
import subprocess
import time
import unittest

import xwin
from kvtest import needs
from test_app import TITLE, AppTestCase, tail, wait_for

ASSETS = os.environ.get("KORVALE_TEST_ASSET_DIR")
OPENBOX = shutil.which("openbox")

FRAME = """const rail = [...document.querySelectorAll('nav button')].map(b => b.title);
const side = document.querySelector('aside');
const root = document.scrollingElement;
return {title: document.querySelector('h1') && document.querySelector('h1').textContent, rail,
        side: side ? side.getBoundingClientRect().width : 0,
        scroll: [root.scrollWidth, root.scrollHeight, innerWidth, innerHeight]};"""

CLICK = """const el = document.querySelector(arguments[0]);
if (!el) return false;
el.click();
return true;"""

DIALOG = """const d = document.querySelector('[role="dialog"]');
return d ? d.textContent : null;"""

SETTINGS = {
    "photo_print_frame_size": {"name": "8×10\"", "width_inches": 8, "height_inches": 10, "width_mm": 203.2,
                               "height_mm": 254, "description": "Large portrait"},
    "photo_print_mat_board": {"name": "Navy", "color": "#000080", "thickness_mm": 1.5,
                              "available_widths": [0.375, 0.5, 0.75, 1, 1.25, 1.5, 2]},
    "photo_print_mat_width": 1.25,
}


def running_openbox(env):
    """The check window a running Openbox names on the root window (EWMH), or None."""
    root = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True).stdout
    m = re.search(r"window id # (0x[0-9a-fA-F]+)", root)
    if not m:
        return None
    name = subprocess.run(["xprop", "-id", m.group(1), "_NET_WM_NAME"], env=env, capture_output=True, text=True)
    return m.group(1) if name.returncode == 0 and "Openbox" in name.stdout else None


class WindowManager:
    """Openbox on the test's display, so that minimise and maximise have someone to answer them."""

    def __init__(self, env):
        self.log = os.path.join(env["HOME"], "openbox.log")
        with open(self.log, "w") as log:
            self.proc = subprocess.Popen([OPENBOX, "--sm-disable"], env=env, stdout=log, stderr=subprocess.STDOUT)
        if wait_for(lambda: self.proc.poll() is not None or running_openbox(env), 60) and self.proc.poll() is None:
            return
        state = "is still starting" if self.proc.poll() is None else f"exited with {self.proc.returncode}"
        self.stop()
        with open(self.log) as f:
            said = f.read()[-2000:]
        xlog = os.environ.get("KORVALE_X_LOG")
        if xlog:
            said += f"; the X server's output ends: {tail(xlog, 1000)}"
        raise AssertionError(f"openbox did not take over the display: it {state}; its output ends: {said}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)


def geometry(wid):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(wid)], capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values.get("X", -1)), int(values.get("Y", -1))


@needs(None if OPENBOX else "the title-bar test needs openbox (scripts/deps/shell.txt)")
class FrontEndStart(AppTestCase):
    def setUp(self):
        super().setUp()
        try:
            self.wm = WindowManager(self.home.env)
        except BaseException:
            super().tearDown()
            raise

    def tearDown(self):
        super().tearDown()
        self.wm.stop()

    def start(self):
        t0 = time.monotonic()
        s = self.session("--asset-dir", ASSETS) if ASSETS else self.session()
        self.to_window(s, "main")
        main = wait_for(lambda: [w for w in xwin.windows_titled(TITLE) if w.size == (1200, 800) and w.viewable], 60)
        self.assertTrue(main, f"the main window never appeared; {self.why()}")
        return s, main[0].id, time.monotonic() - t0

    def page_frame(self, s):
        frame = wait_for(lambda: (lambda f: f if f["title"] else None)(s.execute(FRAME)), 60)
        self.assertIsNotNone(frame, f"the page never showed its title; {self.why()}")
        return frame

    def test_start_title_bar_dialogs_and_restart(self):
        s, wid, shown_after = self.start()
        # The image library's load decides the rest (about 2 s on an idle machine, far more on a
        # loaded one), so only the lower bound is firm here; the browser suite times the report.
        self.assertGreaterEqual(shown_after, 2.0, "never before 2 s")
        print(f"main window shown {shown_after:.1f} s after start", flush=True)

        frame = self.page_frame(s)
        self.assertEqual(frame["title"], "Korvale")
        self.assertEqual(frame["rail"], ["Library", "Size", "Print", "Help", "About"])
        self.assertEqual(frame["side"], 240)
        sw, sh, iw, ih = frame["scroll"]
        self.assertEqual((iw, ih), (1200, 800))
        self.assertTrue(sw <= iw and sh <= ih, "no scroll bar on the window")

        # What start-up left in the data folder: the debug report's probe and the database.
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(self.home.data_dir, ".test")), 10))
        self.assertTrue(os.path.exists(os.path.join(self.home.data_dir, "photos.db")))

        # Help: the guide closes with Escape. About: Escape leaves it; its button closes it.
        self.assertTrue(s.execute(CLICK, 'nav button[title="Help"]'))
        self.assertIn("Quick Start Guide", wait_for(lambda: s.execute(DIALOG), 5) or "")
        s.call("POST", "/actions", {"actions": [{"type": "key", "id": "k", "actions": [
            {"type": "keyDown", "value": "\ue00c"}, {"type": "keyUp", "value": "\ue00c"}]}]})
        self.assertTrue(wait_for(lambda: s.execute(DIALOG) is None, 5), "Escape closes the guide")
        self.assertTrue(s.execute(CLICK, 'nav button[title="About"]'))
        about = wait_for(lambda: s.execute(DIALOG), 5) or ""
        self.assertIn("Version 1.2.1", about)
        s.execute("window.__keysUp = []; addEventListener('keyup', (e) => window.__keysUp.push(e.key));")
        s.call("POST", "/actions", {"actions": [{"type": "key", "id": "k", "actions": [
            {"type": "keyDown", "value": "\ue00c"}, {"type": "keyUp", "value": "\ue00c"}]}]})
        # The key's release reaches the page after its press has been handled.
        self.assertTrue(wait_for(lambda: s.execute("return window.__keysUp.includes('Escape');"), 5), "the page got Escape")
        self.assertIsNotNone(s.execute(DIALOG), "Escape leaves the About box open")
        # Its link goes to the system's browser; the page stays.
        link = s.call("POST", "/element", {"using": "xpath",
                                            "value": '//*[@role="dialog"]//button[normalize-space(.)="korvale.app"]'})
        s.call("POST", f"/element/{list(link.values())[0]}/click", {})  # a real click: popups need a user's gesture
        self.assertTrue(wait_for(lambda: self.home.opened_urls(), 20), "the web link was not opened")
        self.assertEqual(self.home.opened_urls(), ["https://korvale.app/"])
        self.assertEqual(s.execute("return location.href;"), "korvale://localhost/index.html")
        self.assertTrue(s.execute(CLICK, '[role="dialog"] button[aria-label="Close"]'))
        self.assertTrue(wait_for(lambda: s.execute(DIALOG) is None, 5))

        # Maximise and restore: the window manager's state, and the button's name follows it.
        maximized = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
        self.assertTrue(s.execute(CLICK, 'button[title="Maximize"]'))
        self.assertTrue(wait_for(lambda: maximized <= xwin.Window(wid).states, 10), xwin.Window(wid).states)
        self.assertTrue(wait_for(lambda: s.execute(CLICK, 'button[title="Restore"]'), 10), "the button reads Restore")
        self.assertTrue(wait_for(lambda: not maximized & xwin.Window(wid).states, 10), xwin.Window(wid).states)
        self.assertTrue(wait_for(lambda: s.execute("return !!document.querySelector('button[title=\"Maximize\"]');"), 10))

        # Dragging the bar (not a button) moves the window.
        before = geometry(wid)
        subprocess.run(["xdotool", "mousemove", "--window", str(wid), "400", "20", "mousedown", "1",
                        "mousemove_relative", "--", "30", "20", "sleep", "0.2", "mousemove_relative", "--", "60", "40",
                        "sleep", "0.2", "mouseup", "1"], env=self.home.env, check=True, timeout=20)
        self.assertTrue(wait_for(lambda: geometry(wid) != before, 5), f"the window stayed at {before}")

        # Minimise: the window manager hides it; activating it brings it back.
        self.assertTrue(s.execute(CLICK, 'button[title="Minimize"]'))
        self.assertTrue(wait_for(lambda: "_NET_WM_STATE_HIDDEN" in xwin.Window(wid).states, 10), xwin.Window(wid).states)
        subprocess.run(["xdotool", "windowactivate", str(wid)], env=self.home.env, timeout=20)
        self.assertTrue(wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in xwin.Window(wid).states, 10))

        # Settings written in the page are there after a restart.
        for key, value in SETTINGS.items():
            s.execute("localStorage.setItem(arguments[0], arguments[1]);", key, json.dumps(value))
        try:
            s.execute(CLICK, 'button[title="Close"]')
        except Exception:  # noqa: BLE001 - the page may go before the driver has its answer
            pass
        self.assertEqual(self.exit_status(), 0, "Close ends the program with status 0")

        s2, _, _ = self.start()
        self.page_frame(s2)
        for key, value in SETTINGS.items():
            self.assertEqual(json.loads(s2.execute("return localStorage.getItem(arguments[0]);", key)), value, key)
        self.close_main(s2)


if __name__ == "__main__":
    unittest.main()
