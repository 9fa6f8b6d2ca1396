"""What the benchmark scripts share: the build location and generated photo-like JPEGs."""
import os
import subprocess
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))


def vips(*args):
    subprocess.run(["vips", *map(str, args)], check=True, stdout=subprocess.DEVNULL)


def make_photo(path, width, height, seed, grain_seed):
    """Photo-like content: three bands of Perlin noise at different scales plus grain."""
    folder = os.path.dirname(path)
    t = lambda name: os.path.join(folder, f"{name}.v")
    bands = []
    for b, cell in enumerate((512, 128, 48)):
        vips("perlin", t(f"p{b}"), width, height, "--cell-size", cell, "--seed", seed + b)
        bands.append(t(f"p{b}"))
    vips("bandjoin", " ".join(bands), t("rgb"))
    vips("gaussnoise", t("grain"), width, height, "--sigma", 0.05, "--mean", 0, "--seed", grain_seed)
    vips("add", t("rgb"), t("grain"), t("sum"))
    vips("linear", t("sum"), t("u8"), 110, 128, "--uchar")
    vips("jpegsave", t("u8"), path, "--Q", 92, "--strip")
    for name in ("p0", "p1", "p2", "rgb", "grain", "sum", "u8"):
        os.remove(t(name))
    return path


def photos_in(folder, count, width=6000, height=4000):
    """`count` photos in `folder`: the ones already there, generated when fewer."""
    os.makedirs(folder, exist_ok=True)
    photos = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".jpg"))
    if len(photos) < count:
        print(f"generating {count} photos of {width} x {height} ...", flush=True)
        photos = [make_photo(os.path.join(folder, f"photo{i:02}.jpg"), width, height, i * 10, i)
                  for i in range(count)]
    return photos[:count]


def _parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def web_processes(root_pid):
    """Process ids of the WebKitWebProcess descendants of root_pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                children.setdefault(_parent_of(entry), []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    found, todo = [], [root_pid]
    while todo:
        for child in children.get(todo.pop(), []):
            todo.append(child)
            try:
                with open(f"/proc/{child}/cmdline", "rb") as f:
                    if b"WebKitWebProcess" in f.read():
                        found.append(child)
            except OSError:
                pass
    return found


def status_mib(pid, field):
    """A /proc/PID/status size field (VmRSS, VmHWM) in MiB, or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def cpu_seconds(pid):
    """User and system CPU time of a process so far, in seconds (0 when it is gone)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError):
        return 0.0


class PeakMemory:
    """Peak resident memory of a process while the block runs: its high-water mark reset at the
    start (/proc/PID/clear_refs) and read at the end, with RSS sampled meanwhile in case the
    kernel cannot reset it."""

    def __init__(self, pid, interval=0.02):
        self.pid, self.interval = pid, interval
        self.before = self.peak = None

    def __enter__(self):
        try:
            with open(f"/proc/{self.pid}/clear_refs", "w") as f:
                f.write("5")
            self._reset = True
        except OSError:
            self._reset = False
        self.before = self.sampled = status_mib(self.pid, "VmRSS") or 0.0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self._thread.start()
        return self

    def _sample(self):
        while not self._stop.wait(self.interval):
            self.sampled = max(self.sampled, status_mib(self.pid, "VmRSS") or 0.0)

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        hwm = status_mib(self.pid, "VmHWM") if self._reset else None
        self.peak = max(self.sampled, hwm or 0.0)
        return False
