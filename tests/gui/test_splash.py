"""The splash window in the real program: its artwork from its first frame on
screen, drawn by the shell until the page has drawn itself."""
import json
import os
import shutil
import subprocess
import tempfile

from kvtest import wait_for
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

    def grab(self, window, name):
        path = os.path.join(self.pages, name)
        done = subprocess.run([XWATCH, "--grab", str(window), path], timeout=30)
        return read_ppm(path) if done.returncode == 0 else None

    def test_shows_its_artwork_300_ms_after_it_maps_then_the_page(self):
        first = os.path.join(self.pages, "first.ppm")
        watch = subprocess.Popen([XWATCH, "--shot", f"{SPLASH}:300:{first}", "--timeout", "120"],
                                 stdout=subprocess.PIPE, text=True)
        self.procs.append(watch)
        self.assertEqual(watch.stdout.readline().strip(), "ready")
        self.launch("--asset-dir", self.pages)
        events = [json.loads(line) for line in watch.stdout]
        self.assertEqual(watch.wait(timeout=30), 0, events)
        maps = [e for e in events if "map" in e and (e["width"], e["height"]) == (540, 360)]
        shots = [e for e in events if "shot" in e]
        self.assertEqual(len(maps), 1, events)
        self.assertTrue(shots and shots[0]["ok"], events)
        self.assertGreaterEqual(round(shots[0]["t"] - maps[0]["t"], 3), 0.3)

        # Not a uniform box: the logo, the dark title and the light ground are there.
        artwork = read_ppm(first)
        blocks = block_luminance(artwork)
        self.assertGreater(spread(blocks), 8, "the splash shows a uniform box 300 ms after it maps")
        self.assertLess(min(blocks), 120, "no dark text")
        self.assertGreater(max(blocks), 240, "no light ground")

        # Then the page itself (its animations move where the shell's artwork stands
        # still), which is the same picture. The splash stays until the 15 s fallback.
        def page_shown():
            now = self.grab(maps[0]["map"], "now.ppm")
            return now if now and now != artwork else None
        page = wait_for(page_shown, 14, 0.1)
        self.assertIsNotNone(page, "the shell's artwork still covers the page")
        likeness = correlation(blocks, block_luminance(page))
        self.assertGreater(likeness, 0.8, f"the first frame does not look like the page (correlation {likeness:.2f})")
