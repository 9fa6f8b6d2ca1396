"""print_photo_cross_platform through korvale-cmd on the CUPS back end, with
the cups-pdf queue of scripts/suites/60-cups.sh (KORVALE_CUPS_QUEUE, whose
PDFs land in KORVALE_CUPS_OUT)."""
import base64
import json
import os
import re
import subprocess
import time
import unittest

from kvtest import CupsTestCase, png

PHASE = os.environ.get("KORVALE_CUPS_PHASE", "")
QUEUE = os.environ.get("KORVALE_CUPS_QUEUE", "")
OUT = os.environ.get("KORVALE_CUPS_OUT", "")
PPD = os.environ.get("KORVALE_CUPS_PPD", "")  # the PPD the queue was made from
RENDER_DPI = 50


def settings(printer, **changes):
    s = {"printer_name": printer, "paper_width_mm": 210, "paper_height_mm": 297, "border_mm": 0,
         "color_mode": "color", "orientation": "portrait", "fit_mode": "contain", "brightness": 0, "contrast": 0,
         "saturation": 0}
    s.update(changes)
    return s


def pdf_pages_and_size(path):
    info = subprocess.run(["pdfinfo", path], check=True, capture_output=True, text=True).stdout
    pages = int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))
    w, h = map(float, re.search(r"^Page size:\s+([\d.]+) x ([\d.]+) pts", info, re.M).groups())
    return pages, w * 25.4 / 72, h * 25.4 / 72


def red_box_mm(pdf, folder):
    """The red area of the rendered first page: left, top, width, height in millimetres."""
    base = os.path.join(folder, "render")
    subprocess.run(["pdftoppm", "-r", str(RENDER_DPI), "-singlefile", pdf, base], check=True)
    with open(base + ".ppm", "rb") as f:
        data = f.read()
    magic, w, h, maxval, pixels = re.match(rb"(P6)\s+(\d+)\s+(\d+)\s+(\d+)\s(.*)", data, re.S).groups()
    w, h = int(w), int(h)
    xs, ys = [], []
    for y in range(h):
        row = pixels[y * w * 3:(y + 1) * w * 3]
        for x in range(w):
            r, g, b = row[3 * x], row[3 * x + 1], row[3 * x + 2]
            if r > 200 and g < 80 and b < 80:
                xs.append(x)
                ys.append(y)
    mm = 25.4 / RENDER_DPI
    return min(xs) * mm, min(ys) * mm, (max(xs) + 1 - min(xs)) * mm, (max(ys) + 1 - min(ys)) * mm


def a4_figures(ppd):
    """The queue's A4 page and its printable area, in points, from its PPD: (width, height), (llx, lly, urx, ury)."""
    with open(ppd, encoding="latin-1") as f:
        text = f.read()
    page = tuple(map(float, re.search(r'^\*PaperDimension A4/[^:]*: "([\d.]+) ([\d.]+)"', text, re.M).groups()))
    area = tuple(map(float, re.search(r'^\*ImageableArea A4/[^:]*: "([\d.]+) ([\d.]+) ([\d.]+) ([\d.]+)"', text,
                                      re.M).groups()))
    return page, area


def expected_box_mm(paper_mm, page_pt, area_pt, image_w, image_h):
    """Where the red image of image_w x image_h must show on the rendered page, in millimetres: sized to the
    physical page (which matches the requested paper within 1 %), fitted inside it when the aspects differ,
    centred on it, and cut to the printable area."""
    pw, ph = page_pt[0] * 25.4 / 72, page_pt[1] * 25.4 / 72
    assert abs(pw - paper_mm[0]) <= pw / 100 and abs(ph - paper_mm[1]) <= ph / 100, "the queue's A4 is the paper"
    ia, pa = image_w / image_h, pw / ph
    w, h = pw, ph
    if abs(ia / pa - 1) > 0.02:
        w, h = (pw, pw / ia) if ia > pa else (ph * ia, ph)
    x, y = (pw - w) / 2, (ph - h) / 2
    llx, lly, urx, ury = (v * 25.4 / 72 for v in area_pt)
    left, top = max(x, llx), max(y, ph - ury)
    right, bottom = min(x + w, urx), min(y + h, ph - lly)
    return left, top, right - left, bottom - top


@unittest.skipUnless(PHASE == "queue" and OUT, "only in the CUPS suite's 'queue' phase")
class CupsPrint(CupsTestCase):
    def queued_pdfs(self):
        return {f for f in os.listdir(OUT) if f.endswith(".pdf")}

    def jobs(self, which="all", queue=QUEUE):
        out = subprocess.run(["lpstat", "-W", which, "-o", queue], capture_output=True, text=True).stdout
        return len(out.splitlines())

    def test_a_print_reaches_the_queue_as_one_page_placed_as_on_file_print(self):
        before = self.queued_pdfs()
        k = self.cups()
        image = base64.b64encode(png(400, 300, (255, 0, 0))).decode()
        self.assertEqual(k.call("print_photo_cross_platform", {"imageBase64": image, "settings": settings(QUEUE)}),
                         {"ok": None})
        # The job is done once the backend has ended, and with it cups-pdf's writing of the file.
        deadline = time.monotonic() + 60
        while (self.jobs("not-completed") or not (self.queued_pdfs() - before)) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.jobs("not-completed"), 0, "the job did not complete")
        new = self.queued_pdfs() - before
        self.assertEqual(len(new), 1, new)
        pdf = os.path.join(OUT, new.pop())
        pages, w, h = pdf_pages_and_size(pdf)
        self.assertEqual(pages, 1)
        self.assertAlmostEqual(w, 210, delta=0.5)
        self.assertAlmostEqual(h, 297, delta=0.5)

        out, _ = k.lines()
        self.assertIn("Print job submitted successfully", out)
        expected = expected_box_mm((210, 297), *a4_figures(PPD), 400, 300)
        for got, want, what in zip(red_box_mm(pdf, self.home.root), expected, ("left", "top", "width", "height")):
            self.assertAlmostEqual(got, want, delta=1.0, msg=f"{what}: {got:.2f} mm against {want:.2f} mm")

        # FilePrint with the queue's resolution and page puts the image at the same device rectangle.
        figures = re.search(r"^Printer DPI (\d+)x(\d+), physical page (\d+)x(\d+) px .*, printable (\d+)x(\d+) px, "
                            r"offset \((-?\d+), (-?\d+)\)$", "\n".join(out), re.M).groups()
        dx, dy, pw, ph, hr, vr, ox, oy = map(int, figures)
        config = os.path.join(self.home.root, "printers.json")
        with open(config, "w") as f:
            json.dump({"printers": [{"name": QUEUE, "dpi": [dx, dy],
                                     "forms": [{"id": 1, "name": "A4", "width": 2100, "height": 2970}],
                                     "caps": {"physicalwidth": pw, "physicalheight": ph, "horzres": hr,
                                              "vertres": vr, "physicaloffsetx": ox, "physicaloffsety": oy}}]}, f)
        fp = self.start("--print", "file:" + config)
        self.assertEqual(fp.call("print_photo_cross_platform", {"imageBase64": image, "settings": settings(QUEUE)}),
                         {"ok": None})
        rect = lambda lines: [l for l in lines if "-> device rect" in l]
        self.assertEqual(rect(fp.lines()[0]), rect(out))

    def test_output_path_writes_the_pdf_and_queues_nothing(self):
        before, jobs = self.queued_pdfs(), self.jobs()
        target = os.path.join(self.home.root, "page.pdf")
        k = self.cups()
        image = base64.b64encode(png(300, 400, (255, 0, 0))).decode()
        answer = k.call("print_photo_cross_platform",
                        {"imageBase64": image, "settings": settings(QUEUE, output_path=target)})
        self.assertEqual(answer, {"ok": None})
        pages, w, h = pdf_pages_and_size(target)
        self.assertEqual((pages, round(w), round(h)), (1, 210, 297))
        box = red_box_mm(target, self.home.root)
        for got, want in zip(box, expected_box_mm((210, 297), *a4_figures(PPD), 300, 400)):
            self.assertAlmostEqual(got, want, delta=1.0)
        time.sleep(1)
        self.assertEqual(self.queued_pdfs(), before)
        self.assertEqual(self.jobs(), jobs)

    def test_a_failed_draw_leaves_no_file(self):
        # A page the device context refuses to compose: the document is
        # aborted and neither the queue nor the output file gets anything.
        before, jobs = self.queued_pdfs(), self.jobs()
        target = os.path.join(self.home.root, "huge.pdf")
        k = self.cups()
        image = base64.b64encode(png(30, 20, (255, 0, 0))).decode()
        for extra in ({}, {"output_path": target}):
            answer = k.call("print_photo_cross_platform",
                            {"imageBase64": image, "settings": settings(QUEUE, paper_width_mm=1e39,
                                                                         paper_height_mm=1e39, **extra)})
            self.assertIn("err", answer)
            self.assertTrue(answer["err"].startswith("Printing failed: Failed to start print page (error 8)"),
                            answer["err"])
        self.assertFalse(os.path.exists(target))
        time.sleep(1)
        self.assertEqual(self.queued_pdfs(), before)
        self.assertEqual(self.jobs(), jobs)

    def test_under_a_decimal_comma_locale_the_output_file_is_a_valid_pdf_of_the_paper(self):
        # korvale-cmd takes its locale from the environment, as the desktop program does.
        image = base64.b64encode(png(300, 400, (255, 0, 0))).decode()

        def print_to(target, width, height, locale):
            env = dict(self.home.env, CUPS_SERVER=os.environ["CUPS_SERVER"], LC_ALL=locale)
            k = self.start("--print", "cups", env=env)
            answer = k.call("print_photo_cross_platform",
                            {"imageBase64": image, "settings": settings(QUEUE, paper_width_mm=width,
                                                                         paper_height_mm=height,
                                                                         output_path=target)})
            self.assertEqual(answer, {"ok": None})

        for width, height in ((210, 297), (100, 150)):
            with self.subTest(paper=(width, height)):
                target = os.path.join(self.home.root, f"page-{width}x{height}.pdf")
                print_to(target, width, height, "de_DE.UTF-8")
                checked = subprocess.run(["pdfinfo", target], capture_output=True, text=True)
                self.assertEqual(checked.stderr, "")
                pages, w, h = pdf_pages_and_size(target)
                self.assertEqual((pages, round(w), round(h)), (1, width, height))
                # The image sits where the same print puts it under the C locale.
                plain = os.path.join(self.home.root, f"plain-{width}x{height}.pdf")
                print_to(plain, width, height, "C")
                for got, want in zip(red_box_mm(target, self.home.root), red_box_mm(plain, self.home.root)):
                    self.assertAlmostEqual(got, want, delta=0.5)
                if (width, height) == (210, 297):
                    for got, want in zip(red_box_mm(target, self.home.root),
                                         expected_box_mm((210, 297), *a4_figures(PPD), 300, 400)):
                        self.assertAlmostEqual(got, want, delta=1.0)

    def test_the_answer_comes_once_the_scheduler_has_the_document(self):
        # A printer that works 10 s on each job (the suite's test back end),
        # less than a spooler that followed the job would wait: the command
        # answers while the job is still the queue's, and what the scheduler
        # refuses at once is still an error.
        slow = QUEUE + "-slow"
        made = subprocess.run(["lpadmin", "-p", slow, "-E", "-v", f"korvale-slow:/10/{QUEUE}", "-P", PPD],
                              capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.addCleanup(subprocess.run, ["lpadmin", "-x", slow])
        self.addCleanup(subprocess.run, ["cancel", "-a", slow])
        k = self.cups()
        image = base64.b64encode(png(300, 400, (255, 0, 0))).decode()
        self.assertEqual(k.call("print_photo_cross_platform", {"imageBase64": image, "settings": settings(slow)}),
                         {"ok": None})
        self.assertEqual(self.jobs("not-completed", slow), 1, "the job is still printing")
        self.assertIn("Print job submitted successfully", k.lines()[0])

        subprocess.run(["cupsreject", slow], check=True)
        answer = k.call("print_photo_cross_platform", {"imageBase64": image, "settings": settings(slow)})
        self.assertTrue(answer.get("err", "").startswith(
            f'Printing failed: Failed to end print document (error 1906): the printer "{slow}" did not take the job'),
            answer)
        self.assertEqual(self.jobs("all", slow), 1)
