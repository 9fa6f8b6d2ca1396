"""Helpers for tests that drive korvale-cmd from outside."""
import functools
import json
import os
import queue
import shutil
import stat
import struct
import subprocess
import tempfile
import textwrap
import threading
import time
import unittest
import zlib

KORVALE_CMD = os.path.abspath(os.environ.get("KORVALE_CMD") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "tests", "tools", "korvale-cmd"))


def png(width, height, rgb):
    """A solid 8-bit RGB PNG."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    row = b"\x00" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def wait_for(predicate, timeout, interval=0.02):
    """Polls until predicate() is truthy; returns its value or None after timeout."""
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return None


def needs(missing):
    """Marks a test or a test class whose prerequisite may be missing: `missing` says which
    (None when it is there). A missing one skips the tests with that reason, except under
    CI=true, where each of them fails with it instead of passing by unseen."""
    if not missing:
        return lambda item: item
    if os.environ.get("CI") != "true":
        return unittest.skip(missing)

    def fail(*_args, **_kwargs):
        raise AssertionError(f"missing under CI: {missing}")

    def mark(item):
        if isinstance(item, type):
            item.setUpClass = classmethod(lambda cls: None)
            item.tearDownClass = classmethod(lambda cls: None)
            item.setUp = fail
            return item
        return functools.wraps(item)(fail)
    return mark


def end_recorded_program(pid_file):
    """Sends SIGTERM to the program whose id pid_file holds, if the file is there and the program
    has not ended. Once its exit status is written beside it (the same name without ".pid"), the
    id may already belong to another process, so it is left alone."""
    exit_file = pid_file[:-len(".pid")] if pid_file.endswith(".pid") else None
    try:
        with open(pid_file) as f:
            pid = int(f.read())
        if exit_file and os.path.exists(exit_file):
            return
        os.kill(pid, 15)
    except (OSError, ValueError):
        pass


class TempHome:
    """A temporary HOME with every XDG folder inside it."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="korvale-test-")
        self.env = dict(os.environ)
        for var, sub in (("HOME", ""), ("XDG_DATA_HOME", "data"), ("XDG_STATE_HOME", "state"),
                         ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")):
            path = os.path.join(self.root, sub) if sub else self.root
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[var] = path

    @property
    def data_dir(self):
        """The application's data folder (not created here)."""
        return os.path.join(self.env["XDG_DATA_HOME"], "com.korvale.app")

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class KorvaleCmd:
    """A running korvale-cmd. call() sends one command and waits for its answer."""

    def __init__(self, *options, env=None, cwd=None, prefix=()):
        """prefix: a command that runs korvale-cmd (e.g. inside a network namespace)."""
        self.proc = subprocess.Popen([*prefix, KORVALE_CMD, *options], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, cwd=cwd, text=True, encoding="utf-8",
                                     errors="replace", bufsize=1)
        self.answers = queue.Queue()
        self.events = queue.Queue()
        self.window_ops = queue.Queue()  # with --trace-windows
        self.out_lines = []  # the product's own standard output lines
        self.err_lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read_out(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            if line.startswith('{"ok"') or line.startswith('{"err"'):
                self.answers.put(json.loads(line))
            elif line.startswith('{"event"'):
                self.events.put(json.loads(line))
            elif line.startswith('{"window"'):
                self.window_ops.put(json.loads(line))
            else:
                with self._lock:
                    self.out_lines.append(line)

    def _read_err(self):
        for line in self.proc.stderr:
            with self._lock:
                self.err_lines.append(line.rstrip("\n"))

    def send(self, cmd, args=None, bytes_payload=False, window=None):
        req = {"cmd": cmd}
        if args is not None:
            req["args"] = args
        if bytes_payload:
            req["bytes"] = True
        if window:
            req["window"] = window
        self.proc.stdin.write(json.dumps(req) + "\n")
        self.proc.stdin.flush()

    def call(self, cmd, args=None, bytes_payload=False, window=None, timeout=60):
        """Answer as a dict: {"ok": value} or {"err": text}."""
        self.send(cmd, args, bytes_payload, window)
        return self.answers.get(timeout=timeout)

    def ok(self, cmd, args=None, **kw):
        answer = self.call(cmd, args, **kw)
        if "ok" not in answer:
            raise AssertionError(f"{cmd} failed: {answer.get('err')}")
        return answer["ok"]

    def err(self, cmd, args=None, **kw):
        answer = self.call(cmd, args, **kw)
        if "err" not in answer:
            raise AssertionError(f"{cmd} answered {answer.get('ok')!r}, expected an error")
        return answer["err"]

    def next_event(self, timeout=10):
        return self.events.get(timeout=timeout)

    def next_window_op(self, timeout=10):
        """The next window operation of --trace-windows as (window, op, arg)."""
        op = self.window_ops.get(timeout=timeout)
        return op["window"], op["op"], op["arg"]

    def lines(self):
        with self._lock:
            return list(self.out_lines), list(self.err_lines)

    def close(self, timeout=30):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


class KorvaleTestCase(unittest.TestCase):
    """Gives each test a TempHome (self.home) and starts korvale-cmd on demand."""

    def setUp(self):
        self.home = TempHome()
        self._cmds = []

    def tearDown(self):
        for c in self._cmds:
            c.close()
        self.home.cleanup()

    def install_http_handler(self):
        """Registers, in the temporary XDG folders, a default handler for http and
        https that records its arguments one per line; answers the record's path."""
        apps = os.path.join(self.home.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        record = os.path.join(self.home.root, "handler-args")
        handler = os.path.join(self.home.root, "handler.sh")
        with open(handler, "w") as f:
            f.write(f'#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done > "{record}.tmp"\nmv "{record}.tmp" "{record}"\n')
        os.chmod(handler, stat.S_IRWXU)
        with open(os.path.join(apps, "korvale-test-browser.desktop"), "w") as f:
            f.write(textwrap.dedent(f"""\
                [Desktop Entry]
                Type=Application
                Name=Test browser
                Exec={handler} %u
                MimeType=x-scheme-handler/http;x-scheme-handler/https;
                NoDisplay=true
                """))
        with open(os.path.join(self.home.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=korvale-test-browser.desktop\n"
                    "x-scheme-handler/https=korvale-test-browser.desktop\n")
        return record

    @staticmethod
    def wait_for_handler(record, timeout=10):
        """The arguments the handler recorded (and the record removed)."""
        deadline = time.time() + timeout
        while not os.path.exists(record) and time.time() < deadline:
            time.sleep(0.05)
        with open(record) as f:
            args = f.read().splitlines()
        os.remove(record)
        return args

    def start(self, *options, cwd=None, env=None, prefix=()):
        c = KorvaleCmd(*options, env=env or self.home.env, cwd=cwd or self.home.root, prefix=prefix)
        self._cmds.append(c)
        return c


def sql(db, query):
    """Rows of a query through the sqlite3 command-line tool, each a list of column texts."""
    out = subprocess.run(["sqlite3", "-batch", db, query], check=True, capture_output=True, text=True).stdout
    return [line.split("|") for line in out.splitlines()]


class PhotoDbTestCase(KorvaleTestCase):
    """A KorvaleTestCase whose korvale-cmd opens the photo database in the temporary home."""

    @property
    def db(self):
        return os.path.join(self.home.data_dir, "photos.db")

    def started(self, *options):
        k = self.start(*options)
        self.assertIsNone(k.ok("init_photo_database"))
        return k


class CupsTestCase(KorvaleTestCase):
    """A KorvaleTestCase that starts korvale-cmd on the CUPS back end of CUPS_SERVER."""

    def cups(self):
        env = dict(self.home.env)
        env["CUPS_SERVER"] = os.environ["CUPS_SERVER"]
        return self.start("--print", "cups", env=env)
