"""The whole road from a phone to paper in the real program: a photo posted to the
upload server, chosen in the library, framed and matted in the Size panel, printed
from the Print panel to a cups-pdf queue of a private scheduler; the PDF page is
checked against the preview's geometry. Also: Landscape, a TIFF original, the
catalogue managers' rows, and a paused queue.

Runs under xvfb-run as root inside a network namespace (scripts/suites/65-print-road.sh).
"""
import base64
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import unittest

import private_cups  # noqa: E402
import webdriver  # noqa: E402
import kvtest  # noqa: E402
from kvtest import TempHome  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(os.environ.get("BUILD_DIR") or os.path.join(ROOT, "build"))
KORVALE = os.path.join(BUILD, "korvale")
RECORD_EXIT = os.path.join(ROOT, "tests", "gui", "record_exit.py")
ASSET_DIR = os.environ.get("KORVALE_E2E_DIST")  # a fresh front-end build instead of the built-in one
SHOTS = os.environ.get("KORVALE_E2E_SHOTS")  # a folder for screenshots of the page before each print
RENDER_DPI = 100
MM = 25.4 / RENDER_DPI
QUEUE = f"korvale-road-{os.getpid()}"
SKIP = private_cups.unavailable() or (None if os.environ.get("DISPLAY") else "no display")

# Helpers run in the page: clicks by selector or by a button's text, a choice in a Select.
JS = r"""
window.__road = {
  button(text, root) {
    const scope = root ? document.querySelector(root) : document;
    return [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  },
  click(text, root) {
    const b = this.button(text, root);
    if (!b) throw new Error('no button ' + text);
    b.click();
  },
  choose(index, label) {
    document.querySelectorAll('[data-panel="print"] button[aria-haspopup="listbox"]')[index].click();
    const option = [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.trim().startsWith(label));
    if (!option) throw new Error('no option ' + label);
    option.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
  },
  options(index) {
    document.querySelectorAll('[data-panel="print"] button[aria-haspopup="listbox"]')[index].click();
    const found = [...document.querySelectorAll('[role="option"]')].map((o) => [o.textContent.trim(), o.getAttribute('aria-disabled') === 'true']);
    document.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    return found;
  },
  fill(placeholder, value) {
    const input = [...document.querySelectorAll('input')].find((i) => i.placeholder === placeholder);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  },
};
"""

# The photo's picture is on the canvas: the page then knows its shape, which turns the frame
# and so the photo area that is printed. The placement itself is derived when Print is pressed.
PICTURE_SHOWN = """const image = window.Konva && window.Konva.stages[0] && window.Konva.stages[0].findOne('Image');
return !!image && !!image.image();"""
# What the canvas holds, for a failure's message.
CANVAS_STATE = """const stages = (window.Konva && window.Konva.stages) || [];
return {stages: stages.map((st) => ({size: [st.width(), st.height()], images: st.find('Image').length,
                                     visible: getComputedStyle(st.container()).visibility})),
        text: document.body.innerText.slice(0, 400)};"""


def wait_for(predicate, timeout, interval=0.1, what="condition"):
    value = kvtest.wait_for(predicate, timeout, interval)
    if not value:
        raise AssertionError(f"timed out waiting for {what}")
    return value


def render_page(pdf, folder):
    """(width, height, rgb bytes) of the first page at RENDER_DPI."""
    base = os.path.join(folder, "page")
    subprocess.run(["pdftoppm", "-r", str(RENDER_DPI), "-singlefile", pdf, base], check=True)
    with open(base + ".ppm", "rb") as f:
        data = f.read()
    _, w, h, _, pixels = re.match(rb"(P6)\s+(\d+)\s+(\d+)\s+(\d+)\s(.*)", data, re.S).groups()
    return int(w), int(h), pixels


def box_mm(w, h, pixels, test):
    """Bounding box (left, top, width, height) in millimetres of the pixels that pass test."""
    xs, ys = [], []
    for y in range(h):
        row = pixels[y * w * 3:(y + 1) * w * 3]
        for x in range(w):
            if test(row[3 * x], row[3 * x + 1], row[3 * x + 2]):
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs) * MM, min(ys) * MM, (max(xs) + 1 - min(xs)) * MM, (max(ys) + 1 - min(ys)) * MM


def is_photo(r, g, b):  # the test photo's teal, whatever the sharpening and compensation did to it
    return b > 100 and r < 120 and g > 60


def is_mark(r, g, b):
    return r > 180 and g < 90 and b < 90


def page_size_mm(pdf):
    info = subprocess.run(["pdfinfo", pdf], check=True, capture_output=True, text=True).stdout
    pages = int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))
    w, h = map(float, re.search(r"^Page size:\s+([\d.]+) x ([\d.]+) pts", info, re.M).groups())
    return pages, w * 25.4 / 72, h * 25.4 / 72


@kvtest.needs(SKIP)
class PrintRoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cups = private_cups.PrivateCups(QUEUE)

    @classmethod
    def tearDownClass(cls):
        cls.cups.close()

    def setUp(self):
        self.home = TempHome()
        self.home.env.update({"GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory",
                              "CUPS_SERVER": self.cups.socket})
        self.tmp = tempfile.mkdtemp(dir=self.home.root)
        self.drivers = []
        self.pid_files = []

    def tearDown(self):
        for d in self.drivers:
            d.stop()
        for pid_file in self.pid_files:
            kvtest.end_recorded_program(pid_file)
        self.home.cleanup()

    # ---- the program -------------------------------------------------------------

    def start(self):
        env = dict(self.home.env)
        exit_file = os.path.join(self.home.root, f"exit-{len(self.drivers)}")
        env["KORVALE_EXIT_FILE"] = exit_file
        self.pid_files.append(exit_file + ".pid")
        driver = webdriver.Driver(env)
        self.drivers.append(driver)
        args = [RECORD_EXIT, KORVALE, "--automation"] + (["--asset-dir", ASSET_DIR] if ASSET_DIR else [])
        s = driver.session(sys.executable, args)
        for handle in s.window_handles():
            s.switch_to(handle)
            if s.execute("return window.__KORVALE_INTERNALS__ && window.__KORVALE_INTERNALS__.label;") == "main":
                break
        wait_for(lambda: s.execute("return !!document.querySelector('nav');"), 90, what="the home page")
        s.execute(JS)
        return s

    def stop(self, s):
        s.delete()
        self.drivers.pop().stop()

    def nav(self, s, label):
        s.execute(f"document.querySelector('nav button[title=\"{label}\"]').click();")

    def click(self, s, text, root=None):
        s.execute("window.__road.click(arguments[0], arguments[1]);", text, root)

    def db(self):
        found = [os.path.join(d, f) for d, _, fs in os.walk(self.home.root) for f in fs if f == "photos.db"]
        self.assertEqual(len(found), 1, found)
        return sqlite3.connect(found[0])

    # ---- the phone -------------------------------------------------------------

    def post_from_phone(self, s, *files):
        s.execute("document.querySelector('[data-testid=\"phone-upload-button\"]').click();")
        qr = wait_for(lambda: s.invoke("get_server_qr_code").get("ok"), 30, 0.5, "the upload server")
        png = os.path.join(self.tmp, "qr.png")
        with open(png, "wb") as f:
            f.write(base64.b64decode(qr.split(",", 1)[1]))
        address = subprocess.run(["zbarimg", "-q", "--raw", png], check=True, capture_output=True,
                                 text=True).stdout.strip()
        token = re.search(r"[?&]t=([^&]+)", address).group(1)
        for path in files:
            subprocess.run(["curl", "-sS", "-f", "-F", f"file=@{path}", f"http://127.0.0.1:9181/upload?t={token}"],
                           check=True, capture_output=True)
        wait_for(lambda: s.execute("return document.querySelectorAll('[data-photo-id]:not([data-photo-id^=\"pending_\"])').length;")
                 == len(files), 60, 0.5, "the uploaded photos in the library")

    def select_photo(self, s, name):
        self.nav(s, "Library")
        photo_id = self.db().execute("SELECT id FROM photos WHERE original_name = ?", (name,)).fetchone()[0]
        s.execute(f"document.querySelector('[data-photo-id=\"{photo_id}\"]').click();")
        wait_for(lambda: s.execute("return !document.body.innerText.includes('No photo selected');"), 30,
                 what="the canvas to show the photo")
        return photo_id

    def print_page(self, s):
        before = self.cups.pdfs()
        wait_for(lambda: s.execute("const b = window.__road.button('Print', '[data-panel=\"print\"]'); return b && !b.disabled;"),
                 30, what="an enabled Print button")
        if not kvtest.wait_for(lambda: s.execute(PICTURE_SHOWN), 30, 0.1):
            raise AssertionError(f"timed out waiting for the photo's picture on the canvas: {s.execute(CANVAS_STATE)}")
        if SHOTS:
            with open(os.path.join(SHOTS, f"print-{len(before)}.png"), "wb") as f:
                f.write(base64.b64decode(s.call("GET", "/screenshot")))
        self.click(s, "Print", '[data-panel="print"]')
        wait_for(lambda: "Print Success" in s.execute("return document.body.innerText;") or
                 "Print Failed" in s.execute("return document.body.innerText;"), 180, 0.5, "the print toast")
        text = s.execute("return document.body.innerText;")
        self.assertIn("Print Success", text, text[-500:])
        return self.cups.wait_for_new_pdf(before)

    def make_photos(self):
        jpeg = os.path.join(self.tmp, "phone.jpg")
        tiff = os.path.join(self.tmp, "scan.tif")
        subprocess.run(["convert", "-size", "1200x1600", "xc:#2080a0", "-quality", "95", jpeg], check=True)
        # The same picture, decoded, as an uncompressed TIFF.
        subprocess.run(["convert", jpeg, "-compress", "none", tiff], check=True)
        return jpeg, tiff

    # ---- tests -------------------------------------------------------------------

    def test_phone_to_paper(self):
        jpeg, tiff = self.make_photos()
        s = self.start()
        self.post_from_phone(s, jpeg, tiff)
        photo_id = self.select_photo(s, "phone.jpg")

        # 8x10 frame, Cream mat, 3/4 inch.
        self.nav(s, "Size")
        wait_for(lambda: s.execute("return !!window.__road.button('8\u00d710\"');"), 30, what="the size panel")
        self.click(s, '8\u00d710"')
        self.click(s, "Cream")
        self.click(s, '3/4"')

        # The cups-pdf queue, Letter paper.
        self.nav(s, "Print")
        wait_for(lambda: s.execute("return !!document.querySelector('[data-panel=\"print\"]');"), 30)
        s.execute("window.__road.choose(0, arguments[0]);", QUEUE)
        s.execute("window.__road.choose(1, '8.5\u00d711\" (Letter)');")
        self.click(s, "Portrait")
        pdf = self.print_page(s)

        pages, w, h = page_size_mm(pdf)
        self.assertEqual(pages, 1)
        self.assertAlmostEqual(w, 215.9, delta=1)
        self.assertAlmostEqual(h, 279.4, delta=1)
        pw, ph, pixels = render_page(pdf, self.tmp)
        photo = box_mm(pw, ph, pixels, is_photo)
        # The mat opening of an 8x10 frame with 3/4 inch mat: 6.5 x 8.5 in, centred on the page.
        self.assertAlmostEqual(photo[2], 165.1, delta=1.0)
        self.assertAlmostEqual(photo[3], 215.9, delta=1.0)
        self.assertAlmostEqual(photo[0] + photo[2] / 2, 215.9 / 2, delta=1.0)
        self.assertAlmostEqual(photo[1] + photo[3] / 2, 279.4 / 2, delta=1.0)
        self.assertIsNotNone(box_mm(pw, ph, pixels, is_mark), "crop marks")
        self.assertEqual(self.db().execute("SELECT print_count FROM photos WHERE id = ?", (photo_id,)).fetchone()[0], 1)
        portrait_pixels = pixels

        # A TIFF original prints the same page as the same picture in JPEG.
        self.select_photo(s, "scan.tif")
        self.nav(s, "Print")
        pdf_tiff = self.print_page(s)
        tw, th, tiff_pixels = render_page(pdf_tiff, self.tmp)
        self.assertEqual((tw, th), (pw, ph))
        mean = sum(abs(a - b) for a, b in zip(portrait_pixels, tiff_pixels)) / len(tiff_pixels)
        self.assertLess(mean, 4, f"mean difference {mean:.2f} levels")

        # Landscape chosen after a preset: the job is landscape, as the preview was. The
        # sheet goes through the queue as it is fed (portrait Letter) with the page turned
        # on it, so the portrait photo area of the landscape page lies across the sheet.
        self.click(s, "Landscape")
        pdf_landscape = self.print_page(s)
        pages, lw, lh = page_size_mm(pdf_landscape)
        self.assertEqual(pages, 1)
        self.assertEqual((round(lw), round(lh)), (216, 279))
        lpw, lph, lpixels = render_page(pdf_landscape, self.tmp)
        turned = box_mm(lpw, lph, lpixels, is_photo)
        self.assertAlmostEqual(turned[2], 215.9, delta=1.0, msg=str(turned))
        self.assertAlmostEqual(turned[3], 165.1, delta=1.0, msg=str(turned))
        self.assertAlmostEqual(turned[0] + turned[2] / 2, 215.9 / 2, delta=1.0)
        self.assertAlmostEqual(turned[1] + turned[3] / 2, 279.4 / 2, delta=1.0)

        # A paused queue is listed as not available after a refresh.
        self.cups.run("cupsdisable", QUEUE, check=True)
        try:
            self.click(s, "Refresh", '[data-panel="print"]')
            options = wait_for(lambda: [o for o in s.execute("return window.__road.options(0);") if o[0].startswith(QUEUE)
                                        and o[1]], 30, 0.5, "the paused queue shown unavailable")
            self.assertRegex(options[0][0], r"\(.+\)$")
        finally:
            self.cups.run("cupsenable", QUEUE, check=True)

    def test_custom_sizes_and_boards_are_catalogue_rows_that_survive_a_restart(self):
        s = self.start()
        self.nav(s, "Size")
        wait_for(lambda: s.execute("return !!document.querySelector('[data-testid=\"frame-size-grid\"]');"), 30)
        s.execute("document.querySelector('button[aria-label=\"Manage Frame Sizes\"]').click();")
        wait_for(lambda: s.execute("return !!window.__road.button('Add New Frame Size');"), 30, what="the frame size manager")
        self.click(s, "Add New Frame Size")
        s.execute("window.__road.fill(arguments[0], arguments[1]);", 'e.g., 12\u00d716"', "Tall 12")
        s.execute("window.__road.fill('12.0', '12'); window.__road.fill('16.0', '16');")
        self.click(s, "Save")
        wait_for(lambda: s.execute("return !!window.__road.button('Add New Frame Size');"), 30, what="the saved form to close")
        s.execute("document.querySelector('[role=\"dialog\"] button[aria-label=\"Close\"]').click();")

        s.execute("document.querySelector('button[aria-label=\"Manage Mat Boards\"]').click();")
        wait_for(lambda: s.execute("return !!window.__road.button('Add New Mat Board');"), 30, what="the mat board manager")
        self.click(s, "Add New Mat Board")
        s.execute("window.__road.fill('e.g., Custom White', 'Linen');")
        self.click(s, "Save")
        wait_for(lambda: s.execute("return !!window.__road.button('Add New Mat Board');"), 30, what="the saved form to close")

        db = self.db()
        self.assertEqual(db.execute("SELECT typeof(width_mm), typeof(height_mm), is_custom FROM frame_sizes "
                                    "WHERE name = 'Tall 12'").fetchone(), ("real", "real", 1))
        w, h = db.execute("SELECT width_mm, height_mm FROM frame_sizes WHERE name = 'Tall 12'").fetchone()
        self.assertAlmostEqual(w, 304.8, delta=1e-4)
        self.assertAlmostEqual(h, 406.4, delta=1e-4)
        thickness, custom = db.execute("SELECT thickness_mm, is_custom FROM mat_boards WHERE name = 'Linen'").fetchone()
        self.assertAlmostEqual(thickness, 1.524, delta=1e-4)
        self.assertEqual(custom, 1)
        self.stop(s)

        # After a restart both show in the Size panel, and can be deleted.
        s = self.start()
        self.nav(s, "Size")
        wait_for(lambda: s.execute("return !!window.__road.button('Tall 12') && !!window.__road.button('Linen');"), 30,
                 what="the custom entries in the size panel")
        s.execute("window.confirm = () => true;")
        s.execute("document.querySelector('button[aria-label=\"Manage Frame Sizes\"]').click();")
        wait_for(lambda: s.execute("return document.querySelectorAll('[data-testid=\"manager-row\"]').length;") == 1, 30)
        s.execute("document.querySelector('[data-testid=\"manager-row\"] button[aria-label=\"Delete\"]').click();")
        wait_for(lambda: self.db().execute("SELECT COUNT(*) FROM frame_sizes WHERE is_custom = 1").fetchone()[0] == 0, 30,
                 what="the deleted frame size row to go")
        s.execute("document.querySelector('[role=\"dialog\"] button[aria-label=\"Close\"]').click();")
        s.execute("document.querySelector('button[aria-label=\"Manage Mat Boards\"]').click();")
        wait_for(lambda: s.execute("return document.querySelectorAll('[data-testid=\"manager-row\"]').length;") == 1, 30)
        s.execute("document.querySelector('[data-testid=\"manager-row\"] button[aria-label=\"Delete\"]').click();")
        wait_for(lambda: self.db().execute("SELECT COUNT(*) FROM mat_boards WHERE is_custom = 1").fetchone()[0] == 0, 30,
                 what="the deleted mat board row to go")
