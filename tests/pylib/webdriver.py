"""A small W3C WebDriver client over urllib, for WebKitWebDriver driving the
real program (started with its test-only --automation option)."""
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

DRIVER = "/usr/bin/WebKitWebDriver"


class WebDriverError(Exception):
    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error
        self.message = message


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """A running WebKitWebDriver; env is passed on to the program it starts. Its output goes to
    the file `log` when one is named."""

    def __init__(self, env, log=None):
        self.port = free_port()
        out = open(log, "w") if log else subprocess.DEVNULL
        self.proc = subprocess.Popen([DRIVER, f"--port={self.port}"], env=env, stdout=out,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        if log:
            out.close()
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.monotonic() + 30
        while True:
            try:
                self.request("GET", "/status")
                break
            except (OSError, WebDriverError):
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    state = "is still starting" if self.proc.poll() is None else f"exited with {self.proc.returncode}"
                    self.stop()
                    said = ""
                    if log:
                        with open(log, errors="replace") as f:
                            said = f"; its output ends: {f.read()[-2000:]}"
                    raise RuntimeError(f"WebKitWebDriver did not start: it {state}{said}")
                time.sleep(0.1)

    def request(self, method, path, body=None, timeout=120):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            value = json.loads(e.read() or b"{}").get("value", {})
            raise WebDriverError(value.get("error", str(e.code)), value.get("message", "")) from None

    def session(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        value = self.request("POST", "/session", caps)
        return Session(self, value["sessionId"])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.id = session_id
        # Says what the program behind the session is doing; added to every failed call.
        self.describe = None

    def call(self, method, path, body=None, timeout=120):
        try:
            return self.driver.request(method, f"/session/{self.id}{path}", body, timeout)
        except (OSError, WebDriverError) as e:
            if self.describe:
                e.add_note(self.describe())
            raise

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=120):
        """script ends by calling arguments[arguments.length - 1] with its result."""
        self.call("POST", "/timeouts", {"script": timeout * 1000})
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)}, timeout=timeout + 30)

    def invoke(self, cmd, args=None, timeout=120):
        """Calls a command through the page's bridge: {"ok": value} or {"err": text}."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__KORVALE_INTERNALS__.invoke(arguments[0], arguments[1])"
            ".then(v => done({ok: v}), e => done({err: e, type: typeof e}));",
            cmd, args if args is not None else {}, timeout=timeout)

    def window_handles(self):
        return self.call("GET", "/window/handles")

    def switch_to(self, handle):
        self.call("POST", "/window", {"handle": handle})

    def delete(self):
        try:
            self.call("DELETE", "", timeout=30)
        except (OSError, WebDriverError):
            pass
