"""Reading the X windows of a display with korvale-xwatch, xdotool, xprop and xwininfo."""
import os
import re
import subprocess

_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
XWATCH = os.path.join(os.path.abspath(os.environ.get("BUILD_DIR") or os.path.join(_ROOT, "build")),
                      "tests", "gui", "korvale-xwatch")


def _run(*args):
    r = subprocess.run(args, capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else ""


class Window:
    def __init__(self, wid):
        self.id = int(wid)
        self.info = _run("xwininfo", "-id", str(self.id))
        self.props = _run("xprop", "-id", str(self.id))

    @property
    def name(self):
        m = re.search(r'^WM_NAME\(\w+\) = "(.*)"$', self.props, re.M)
        return m.group(1) if m else None

    @property
    def pid(self):
        m = re.search(r"^_NET_WM_PID\(CARDINAL\) = (\d+)$", self.props, re.M)
        return int(m.group(1)) if m else None

    @property
    def viewable(self):
        return "Map State: IsViewable" in self.info

    @property
    def size(self):
        w = re.search(r"Width: (\d+)", self.info)
        h = re.search(r"Height: (\d+)", self.info)
        return (int(w.group(1)), int(h.group(1))) if w and h else None

    @property
    def states(self):
        m = re.search(r"^_NET_WM_STATE\(ATOM\) = (.*)$", self.props, re.M)
        return set(s.strip() for s in m.group(1).split(",")) if m else set()

    @property
    def decorated(self):
        # _MOTIF_WM_HINTS: flags, functions, decorations, ...; flag 2 says decorations are given.
        m = re.search(r"^_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)$", self.props, re.M)
        if not m:
            return True
        values = [int(v.strip(), 0) for v in m.group(1).split(",")]
        return not (values[0] & 2) or values[2] != 0

    @property
    def min_size(self):
        m = re.search(r"program specified minimum size: (\d+) by (\d+)", self.props)
        return (int(m.group(1)), int(m.group(2))) if m else None


def windows_titled(title, pid=None):
    """Top-level windows whose WM_NAME is exactly `title` (mapped or not)."""
    # Not xdotool's search: it gives up, finding nothing, at the first window that goes away
    # while it reads it.
    ids = _run(XWATCH, "--find", title).split()
    found = [Window(i) for i in ids]
    return [w for w in found if w.name == title and (pid is None or w.pid == pid)]


def focused_window():
    out = _run("xdotool", "getwindowfocus", "-f").strip()
    return int(out) if out else None
