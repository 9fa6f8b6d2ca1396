"""The real program on a virtual display: its windows, the splash hand-off, a
second start, and the page bridge driven through WebKit's WebDriver."""
import hashlib
import os
import resource
import shutil
import signal
import subprocess
import sys
import time
import unittest

import kvtest
from kvtest import TempHome, end_recorded_program
import webdriver
import xwin

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(os.environ.get("BUILD_DIR") or os.path.join(ROOT, "build"))
KORVALE = os.path.join(BUILD, "korvale")
DIST = os.path.join(BUILD, "src", "context", "frontend-dist")
RECORD_EXIT = os.path.join(os.path.dirname(__file__), "record_exit.py")
TITLE = "Korvale"


def wait_for(predicate, timeout, interval=0.02):
    """kvtest.wait_for, giving up after a minute at the earliest: on a busy machine the program
    answers late, and the limit only says how long a test waits before it fails."""
    return kvtest.wait_for(predicate, max(timeout, 60), interval)


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read().strip()
    except OSError:
        return ""


def tail(path, size=2000):
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - size))
            return f.read().decode(errors="replace")
    except OSError as e:
        return f"(no output: {e.strerror})"


class AppHome(TempHome):
    """A temporary home whose default browser records the addresses it gets."""

    def __init__(self):
        super().__init__()
        self.env.update({"GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1"})
        self.opened = os.path.join(self.root, "opened.txt")
        recorder = os.path.join(self.root, "browser.sh")
        with open(recorder, "w") as f:
            f.write(f'#!/bin/sh\necho "$1" >> "{self.opened}"\n')
        os.chmod(recorder, 0o755)
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test Browser\n"
                    f"Exec={recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
                    "x-scheme-handler/http=test-browser.desktop\n")

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                return f.read().split()
        except FileNotFoundError:
            return []


class AppTestCase(unittest.TestCase):
    def setUp(self):
        self.home = AppHome()
        self.procs = []
        self.drivers = []
        self.pid_files = []

    def tearDown(self):
        for d in self.drivers:
            d.stop()
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        # A program that a driver started and left running ends here, by its id.
        for pid_file in self.pid_files:
            end_recorded_program(pid_file)
        self.home.cleanup()

    def launch(self, *args, env=None):
        """The program, its output going to a file (a pipe nobody reads could fill and stop it)."""
        log = open(os.path.join(self.home.root, f"program-{len(self.procs)}.log"), "w")
        p = subprocess.Popen([KORVALE, *args], env=env or self.home.env, cwd=self.home.root, stdout=log,
                             stderr=subprocess.STDOUT, text=True)
        log.close()
        p.log = log.name
        self.procs.append(p)
        return p

    def ended(self, p):
        """What a launched program is doing, and the end of its output."""
        state = "is still running" if p.poll() is None else f"exited with {p.returncode}"
        return f"the program {state}; its output ends: {tail(p.log)}"

    def recorded(self, exit_file):
        """The same for a program that WebKitWebDriver started (through record_exit.py)."""
        status = read_text(exit_file)
        pid = read_text(exit_file + ".pid")
        if status:
            state = f"exited with {status}"
        elif not pid:
            state = "was never started"
        else:
            try:
                os.kill(int(pid), 0)
                state = "is still running"
            except (OSError, ValueError):
                state = "has gone without an exit status"
        return f"the program {state}; its output ends: {tail(exit_file + '.log')}"

    def why(self):
        """Every program the test started: whether it runs, how it ended, the end of its output; and
        the end of the virtual X server's output when the suite names its log."""
        said = [self.ended(p) for p in self.procs if hasattr(p, "log")]
        said += [self.recorded(f[:-len(".pid")]) for f in self.pid_files]
        xlog = os.environ.get("KORVALE_X_LOG")
        if xlog:
            said.append(f"the X server's output ends: {tail(xlog, 1000)}")
        return " / ".join(said) or "no program was started"

    def session(self, *args):
        """A WebDriver session on a new instance; the program's exit status lands in self.exit_file."""
        env = dict(self.home.env)
        self.exit_file = os.path.join(self.home.root, f"exit-{len(self.drivers)}")
        env["KORVALE_EXIT_FILE"] = self.exit_file
        self.pid_files.append(self.exit_file + ".pid")
        try:
            driver = webdriver.Driver(env, os.path.join(self.home.root, f"driver-{len(self.drivers)}.log"))
        except RuntimeError as e:
            raise AssertionError(f"{e}; {self.why()}") from None
        self.drivers.append(driver)
        try:
            session = driver.session(sys.executable, [RECORD_EXIT, KORVALE, "--automation", *args])
        except (OSError, webdriver.WebDriverError) as e:
            raise AssertionError(f"no WebDriver session: {e}; {self.why()}") from None
        session.describe = self.why
        return session

    def exit_status(self, timeout=30):
        def read():
            try:
                with open(self.exit_file) as f:
                    return f.read().strip() or None
            except FileNotFoundError:
                return None
        status = wait_for(read, timeout, 0.1)
        return int(status) if status is not None else None

    def close_main(self, s):
        """close_window from main: answered null; the window (and with it the page
        and often the driver's channel) goes right after, and the program ends with 0."""
        try:
            self.assertEqual(s.invoke("close_window"), {"ok": None})
        except webdriver.WebDriverError:
            pass  # the page went before the driver collected its answer
        self.assertEqual(self.exit_status(), 0, "closing the last window ends the program with 0")

    def to_window(self, s, label):
        for handle in s.window_handles():
            s.switch_to(handle)
            if s.execute("return window.__KORVALE_INTERNALS__ && window.__KORVALE_INTERNALS__.label;") == label:
                return handle
        self.fail(f"no web view labelled {label}; {self.why()}")


class StartAndSecondStart(AppTestCase):
    def test_splash_first_then_main_then_a_second_start_only_focuses_main(self):
        def shown_or_ended(app):
            return [w for w in xwin.windows_titled(TITLE, app.pid) if w.viewable] or app.poll() is not None

        t0 = time.monotonic()
        app = self.launch()
        splash = wait_for(lambda: shown_or_ended(app), 60)
        self.assertIsInstance(splash, list, f"no visible window; {self.why()}")
        self.assertEqual(len(splash), 1, "exactly one window is visible at start")
        splash = splash[0]
        self.assertEqual(splash.size, (540, 360))
        self.assertFalse(splash.decorated)
        self.assertTrue({"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"} <= splash.states, splash.states)
        hidden = [w for w in xwin.windows_titled(TITLE, app.pid) if not w.viewable]
        self.assertEqual(len(hidden), 1, f"main exists, unmapped; {self.why()}")
        self.assertEqual(hidden[0].size, (1200, 800))
        self.assertFalse(hidden[0].decorated)

        main_id = hidden[0].id
        shown = wait_for(lambda: xwin.Window(main_id).viewable, 60)
        t_main = time.monotonic()
        self.assertTrue(shown, f"main was never shown; {self.why()}")
        self.assertGreaterEqual(t_main - t0, 2.0, "main is shown no earlier than 2 s after start")
        main = xwin.Window(main_id)
        self.assertEqual(main.size, (1200, 800))
        self.assertEqual(main.min_size, (1200, 800))
        self.assertFalse(main.decorated)
        self.assertNotIn("_NET_WM_STATE_ABOVE", main.states)
        closed = wait_for(lambda: [w.id for w in xwin.windows_titled(TITLE, app.pid)] == [main_id], 30)
        self.assertTrue(closed, f"the splash is hidden and closed after the hand-off; {self.why()}")

        # Another window takes the focus; a second start hands it back to main.
        other = subprocess.Popen(["xmessage", "-name", "other", "other window"], env=self.home.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(other)
        other_id = wait_for(lambda: [w for w in xwin.windows_titled("other") if w.viewable], 10)
        self.assertTrue(other_id)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(other_id[0].id)], check=True, timeout=10)
        self.assertNotEqual(xwin.focused_window(), main_id)

        second = subprocess.run([KORVALE, "--some", "/path/argument.jpg"], env=self.home.env, cwd="/",
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertTrue(wait_for(lambda: xwin.focused_window() == main_id, 30), f"main gets the focus; {self.why()}")
        self.assertEqual([w.id for w in xwin.windows_titled(TITLE)], [main_id], "no new window appeared")
        self.assertIsNone(app.poll(), "the first instance goes on")


class PageBridge(AppTestCase):
    def test_commands_assets_links_and_close_from_the_page(self):
        s = self.session()
        self.to_window(s, "main")
        self.assertEqual(s.invoke("get_current_platform"), {"ok": "windows"})
        self.assertEqual(s.invoke("no_such_cmd"), {"err": "Command no_such_cmd not found", "type": "string"})
        self.assertEqual(s.invoke("set_complete", {"task": "Frontend"}), {"err": "Invalid task: Frontend", "type": "string"})

        page = s.execute("return {ua: navigator.userAgent, globals: Object.keys(window).filter(k => /korvale/i.test(k)),"
                         " public: typeof window.__KORVALE__};")
        self.assertIn("Windows NT", page["ua"])
        self.assertTrue(page["ua"].endswith(" Korvale/1.2.1"), page["ua"])
        self.assertEqual(page["globals"], [])
        self.assertEqual(page["public"], "undefined")

        # A 100 MB argument goes through, and its 100 MB error text comes back.
        big = s.execute_async("""const done = arguments[arguments.length - 1];
            const big = 'x'.repeat(100 * 1000 * 1000);
            window.__KORVALE_INTERNALS__.invoke('set_complete', {task: big}).then(
              () => done('resolved'),
              e => done(typeof e === 'string' && e.length === big.length + 14 && e.startsWith('Invalid task: xxx')));""",
                              timeout=300)
        self.assertIs(big, True)

        # The page reported itself ready, so main is shown; its context menu is off.
        self.assertTrue(wait_for(lambda: s.execute("return document.visibilityState;") == "visible", 30))
        self.assertIs(s.execute("const e = new MouseEvent('contextmenu', {cancelable: true, bubbles: true});"
                                "document.body.dispatchEvent(e); return e.defaultPrevented;"), True)

        # Every built file is served byte-identical, with its content type; pages with the
        # year of the clock in their empty year element (the splash's copyright line).
        year_element = b'<time class="year"></time>'
        year = f'<time class="year">{time.localtime().tm_year}</time>'.encode()
        files = []
        for folder, _, names in os.walk(DIST):
            for n in names:
                full = os.path.join(folder, n)
                with open(full, "rb") as f:
                    data = f.read()
                if n.endswith(".html"):
                    data = data.replace(year_element, year, 1)
                files.append(("/" + os.path.relpath(full, DIST), hashlib.sha256(data).hexdigest()))
        served = s.execute_async("""const done = arguments[arguments.length - 1];
            Promise.all(arguments[0].map(async p => {
              const r = await fetch(p);
              const d = await crypto.subtle.digest('SHA-256', await r.arrayBuffer());
              return [p, [...new Uint8Array(d)].map(b => b.toString(16).padStart(2, '0')).join(''),
                      r.headers.get('content-type')];
            })).then(done, e => done(String(e)));""", [p for p, _ in files])
        self.assertEqual({p: h for p, h, _ in served}, dict(files))
        types = {p: t for p, _, t in served}
        self.assertEqual(types["/index.html"], "text/html; charset=utf-8")
        self.assertEqual(types["/logo.png"], "image/png")
        self.assertTrue(all(t == "text/javascript; charset=utf-8" for p, t in types.items() if p.endswith(".js")))
        wasm = [t for p, t in types.items() if p.endswith(".wasm")]
        self.assertEqual(wasm, ["application/wasm"], "the image library's WebAssembly, compiled as it streams")

        # Other-origin links and window.open go to the system's browser; the page stays.
        s.execute("""document.body.insertAdjacentHTML('beforeend',
            '<a id="t-link" href="https://example.com/help" style="position:fixed;left:10px;top:100px">help</a>' +
            '<button id="t-open" style="position:fixed;left:10px;top:200px" ' +
            'onclick="window.open(\\'https://example.com/popup\\', \\'_blank\\', \\'noopener,noreferrer\\')">open</button>');""")
        for element_id in ("t-link", "t-open"):
            element = s.call("POST", "/element", {"using": "css selector", "value": f"#{element_id}"})
            s.call("POST", f"/element/{list(element.values())[0]}/click", {})
        self.assertTrue(wait_for(lambda: len(self.home.opened_urls()) == 2, 20), self.home.opened_urls())
        self.assertEqual(sorted(self.home.opened_urls()), ["https://example.com/help", "https://example.com/popup"])
        self.assertEqual(s.execute("return location.href;"), "korvale://localhost/index.html")

        # The page's own opener calls: web, mail and phone addresses only, their scheme in any letter case.
        self.assertEqual(s.invoke("plugin:opener|open_url", {"url": "HTTPS://example.org/Case"}), {"ok": None})
        for url in ("file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/", "korvale://localhost/"):
            self.assertEqual(s.invoke("plugin:opener|open_url", {"url": url}),
                             {"err": f"Not allowed to open url {url}", "type": "string"})
        self.assertTrue(wait_for(lambda: len(self.home.opened_urls()) == 3, 20), self.home.opened_urls())
        self.assertEqual(self.home.opened_urls()[2], "https://example.org/Case")

        # The page's file reads stay inside the application's folders.
        data = self.home.data_dir
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "note.txt"), "wb") as f:
            f.write(b"kept")
        outside = os.path.join(self.home.root, "outside.txt")
        with open(outside, "wb") as f:
            f.write(b"secret")
        os.symlink(self.home.root, os.path.join(data, "out-link"))
        self.assertEqual(s.invoke("plugin:fs|read_file", {"path": os.path.join(data, "note.txt")}),
                         {"ok": list(b"kept")})
        # A FIFO nobody writes to is refused at once, not waited on.
        fifo = os.path.join(data, "pipe")
        os.mkfifo(fifo)
        self.assertEqual(s.invoke("plugin:fs|read_file", {"path": fifo}),
                         {"err": f"failed to open file at path: {fifo}: {fifo} is not a regular file", "type": "string"})
        # So is a symlink loop, in the system's words.
        loop = os.path.join(data, "loop")
        os.symlink(loop, loop)
        self.assertEqual(s.invoke("plugin:fs|read_file", {"path": loop}),
                         {"err": f"failed to open file at path: {loop}: Too many levels of symbolic links (os error 40)",
                          "type": "string"})
        for path in (outside, os.path.join(data, "..", "outside.txt"), "note.txt", "../outside.txt",
                     os.path.join(data, "out-link", "outside.txt")):
            self.assertEqual(s.invoke("plugin:fs|read_file", {"path": path}),
                             {"err": f"forbidden path: {path}", "type": "string"}, path)

        # Local storage is kept across restarts.
        s.execute("localStorage.setItem('photo_print_mat_width', JSON.stringify(2.5));")
        self.close_main(s)

        s2 = self.session()
        self.to_window(s2, "main")
        self.assertEqual(s2.execute("return localStorage.getItem('photo_print_mat_width');"), "2.5")
        self.close_main(s2)


class SilentPage(AppTestCase):
    def test_splash_is_refused_shell_calls_and_hands_over_after_fifteen_seconds(self):
        assets = os.path.join(self.home.root, "assets")
        shutil.copytree(DIST, assets)
        with open(os.path.join(assets, "index.html"), "w") as f:
            f.write("<!doctype html><html><body><p>never reports</p></body></html>")
        t0 = time.monotonic()
        s = self.session("--asset-dir", assets)
        self.to_window(s, "splashscreen")
        refused = "Command plugin:window|is_maximized not allowed by ACL"
        self.assertEqual(s.invoke("plugin:window|is_maximized", {"label": "splashscreen"}), {"err": refused, "type": "string"})
        self.assertEqual(s.invoke("get_platform_info"), {"ok": "windows"}, "application commands pass from every window")
        self.to_window(s, "main")
        self.assertEqual(s.invoke("plugin:window|is_maximized", {"label": "main"}), {"ok": False})

        main = wait_for(lambda: [w for w in xwin.windows_titled(TITLE) if w.size == (1200, 800)], 30)
        self.assertTrue(main, f"no main window; {self.why()}")
        # A second start while the splash is up changes nothing visible: main is first seen when the
        # fallback shows it, 15 s after the start.
        self.assertFalse(xwin.Window(main[0].id).viewable, "main is hidden while the splash is up")
        second = subprocess.run([KORVALE], env=self.home.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertTrue(wait_for(lambda: xwin.Window(main[0].id).viewable, 60), f"the fallback shows main; {self.why()}")
        self.assertGreaterEqual(time.monotonic() - t0, 15.0, "main stays hidden until the hand-off")
        self.close_main(s)


class UnusableHome(AppTestCase):
    def test_a_home_folder_that_cannot_be_used_is_reported_once(self):
        home_file = os.path.join(self.home.root, "home-file")
        with open(home_file, "w") as f:
            f.write("a file where the home folder belongs")
        # The runtime folder stays the test's own: a second start elsewhere must not be handed this one.
        env = {k: v for k, v in self.home.env.items() if not k.startswith("XDG_") or k == "XDG_RUNTIME_DIR"}
        env["HOME"] = home_file
        p = self.launch(env=env)
        self.assertTrue(wait_for(lambda: [w for w in xwin.windows_titled(TITLE, p.pid) if w.viewable], 60),
                        f"the program starts all the same; {self.why()}")
        p.terminate()
        p.wait(timeout=30)
        with open(p.log) as f:
            out = f.read()
        notes = [line for line in out.splitlines() if "web-view data" in line]
        self.assertEqual(notes, [f"Warning: web-view data is not kept: {home_file}/.local/share/com.korvale.app/"
                                 f"webview: Not a directory (os error 20)"], out)


class NoDisplay(unittest.TestCase):
    def test_a_missing_display_is_a_fatal_error_on_standard_error(self):
        home = TempHome()
        try:
            env = {k: v for k, v in home.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env["GDK_BACKEND"] = "x11"
            r = subprocess.run([KORVALE], env=env, cwd=home.root, capture_output=True, text=True, timeout=60,
                               preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
            self.assertEqual(r.returncode, -signal.SIGABRT)
            self.assertIn("Failed to setup app: cannot open the display", r.stderr)
        finally:
            home.cleanup()


if __name__ == "__main__":
    unittest.main()
