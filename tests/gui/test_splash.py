"""The splash window in the real program: its artwork from its first frame on
screen (drawn by the shell until the page has drawn itself), and its year."""
import base64
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

from test_app import BUILD, DIST, AppTestCase

XWATCH = os.path.join(BUILD, "tests", "gui", "korvale-xwatch")
SPLASH = "540x360"

# Resolves when the page's entrance is over (its animations that end) and a frame after it is drawn.
PAGE_DRAWN = """const done = arguments[arguments.length - 1];
Promise.all(document.getAnimations()
    .filter(a => a.effect && Number.isFinite(a.effect.getComputedTiming().endTime))
    .map(a => a.finished.catch(() => null)))
  .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));"""


def read_ppm(path):
    """(width, height, RGB rows as one bytes object) of a binary PPM."""
    with open(path, "rb") as f:
        magic, size, depth, pixels = f.read().split(b"\n", 3)
    assert magic == b"P6" and depth == b"255", path
    width, height = map(int, size.split())
    return width, height, pixels


def read_png(data):
    """(width, height, RGB bytes) of an 8-bit RGB or RGBA, non-interlaced PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, bits, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert bits == 8 and colour in (2, 6) and interlace == 0, (bits, colour, interlace)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    channels = 4 if colour == 6 else 3
    raw, stride = zlib.decompress(idat), width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    rgb = bytearray()
    for line in rows:
        if channels == 3:
            rgb += line
        else:
            for x in range(width):
                rgb += line[x * 4:x * 4 + 3]
    return width, height, bytes(rgb)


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

    def test_shows_its_artwork_300_ms_after_it_maps_and_the_year_of_the_clock(self):
        first = os.path.join(self.pages, "first.ppm")
        watch = subprocess.Popen([XWATCH, "--shot", f"{SPLASH}:300:{first}", "--timeout", "120"],
                                 stdout=subprocess.PIPE, text=True)
        self.procs.append(watch)
        self.assertEqual(watch.stdout.readline().strip(), "ready")
        s = self.session("--asset-dir", self.pages)
        events = [json.loads(line) for line in watch.stdout]
        self.assertEqual(watch.wait(timeout=30), 0, events)
        maps = [e for e in events if "map" in e and (e["width"], e["height"]) == (540, 360)]
        shots = [e for e in events if "shot" in e]
        self.assertEqual(len(maps), 1, events)
        self.assertTrue(shots and shots[0]["ok"], events)
        self.assertGreaterEqual(shots[0]["t"] - maps[0]["t"], 0.3)

        # Not a uniform box: the logo, the dark title and the light ground are there.
        shown = read_ppm(first)
        blocks = block_luminance(shown)
        self.assertGreater(spread(blocks), 8, "the splash shows a uniform box 300 ms after it maps")
        self.assertLess(min(blocks), 120, "no dark text")
        self.assertGreater(max(blocks), 240, "no light ground")

        # And it is the page's own artwork: the page as its web view draws it, once drawn.
        self.to_window(s, "splashscreen")
        self.assertIs(s.execute_async(PAGE_DRAWN, timeout=60), True)
        page = read_png(base64.b64decode(s.call("GET", "/screenshot")))
        self.assertEqual(page[:2], (540, 360))
        likeness = correlation(blocks, block_luminance(page))
        self.assertGreater(likeness, 0.8, f"the first frame does not look like the page (correlation {likeness:.2f})")

        # The notice carries the year of the clock, as the About dialog does.
        year = time.localtime().tm_year
        self.assertEqual(s.execute("return document.querySelector('.copyright').textContent;"),
                         f"\u00a9 {year} Korvale. All rights reserved.")
