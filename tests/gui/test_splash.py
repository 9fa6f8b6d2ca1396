"""The splash window in the real program: its artwork from its first frame on
screen, drawn by the shell until the page has drawn itself."""
import json
import os
import shutil
import subprocess
import tempfile

from test_app import BUILD, DIST, AppTestCase

XWATCH = os.path.join(BUILD, "tests", "gui", "korvale-xwatch")
SPLASH = "540x360"


def read_ppm(path):
    """(width, height, RGB rows as one bytes object) of a binary PPM."""
    with open(path, "rb") as f:
        magic, size, depth, pixels = f.read().split(b"\n", 3)
    assert magic == b"P6" and depth == b"255", path
    width, height = map(int, size.split())
    return width, height, pixels


def block_luminance(image, block=6):
    """Mean luminance of each block x block square, row by row: the picture's layout, without the fine detail."""
    width, height, rgb = image
    out = []
    for by in range(0, height, block):
        for bx in range(0, width, block):
            total = count = 0
            for y in range(by, min(by + block, height)):
                for x in range(bx, min(bx + block, width)):
                    i = (y * width + x) * 3
                    total += 0.299 * rgb[i] + 0.587 * rgb[i + 1] + 0.114 * rgb[i + 2]
                    count += 1
            out.append(total / count)
    return out


def spread(values):
    mean = sum(values) / len(values)
    return (sum((v - mean) ** 2 for v in values) / len(values)) ** 0.5


def correlation(a, b):
    ma, mb = sum(a) / len(a), sum(b) / len(b)
    va, vb = sum((x - ma) ** 2 for x in a), sum((y - mb) ** 2 for y in b)
    if not va or not vb:
        return 0.0
    return sum((x - ma) * (y - mb) for x, y in zip(a, b)) / (va * vb) ** 0.5


class SplashFirstFrame(AppTestCase):
    def setUp(self):
        super().setUp()
        # The built splash page and logo; an entry page that never reports ready keeps
        # the splash up (until the 15 s fallback) while its page is looked at.
        self.pages = tempfile.mkdtemp(prefix="korvale-splash-")
        for name in ("splashscreen.html", "logo.png"):
            shutil.copy(os.path.join(DIST, name), self.pages)
        with open(os.path.join(self.pages, "index.html"), "w") as f:
            f.write("<!DOCTYPE html><html><body></body></html>")

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.pages, ignore_errors=True)

    def test_shows_its_artwork_from_its_first_frame_then_the_page(self):
        # Every frame drawn into the splash from its map on, until main (shown by the
        # fallback) covers it: however long the machine takes, none is lost or timed.
        watch = subprocess.Popen([XWATCH, "--frames", f"{SPLASH}:{os.path.join(self.pages, 'frame')}",
                                  "--timeout", "180"], stdout=subprocess.PIPE, text=True)
        self.procs.append(watch)
        self.assertEqual(watch.stdout.readline().strip(), "ready")
        app = self.launch("--asset-dir", self.pages)
        events = [json.loads(line) for line in watch.stdout]
        self.assertEqual(watch.wait(timeout=30), 0, f"{events}; {self.why()}")
        maps = [e for e in events if "map" in e and (e["width"], e["height"]) == (540, 360)]
        frames = [e for e in events if "frame" in e]
        self.assertEqual(len(maps), 1, f"{events}; {self.why()}")
        self.assertTrue(frames and all(f["ok"] for f in frames), f"{events}; {self.why()}")

        # The first frame on screen is the artwork, not a uniform box: the logo, the dark
        # title and the light ground are there.
        artwork = block_luminance(read_ppm(frames[0]["frame"]))
        self.assertGreater(spread(artwork), 8, "the splash's first frame is a uniform box")
        self.assertLess(min(artwork), 120, "no dark text")
        self.assertGreater(max(artwork), 240, "no light ground")

        # Then the page itself (its animations move where the shell's artwork stands still),
        # which is the same picture: no frame between them, and none after, looks otherwise.
        for f in frames[1:]:
            likeness = correlation(artwork, block_luminance(read_ppm(f["frame"])))
            self.assertGreater(likeness, 0.8, f"frame {f['n']}, {f['t'] - maps[0]['t']:.2f} s after the map, does not "
                                              f"look like the page (correlation {likeness:.2f})")
        if len(frames) == 1:
            # The fallback showed main before the page had drawn itself: the artwork stayed up,
            # as it should, and there was no page to compare.
            print(f"the page had not drawn itself when main was shown; {self.ended(app)}", flush=True)
