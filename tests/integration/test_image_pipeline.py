"""The image pipeline through korvale-thumb, checked against independent tools:
ImageMagick (-auto-orient, identify), exiftool and djpeg."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from kvtest import needs

BUILD = os.environ.get("BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
THUMB = os.path.abspath(os.path.join(BUILD, "tests", "photo_db", "korvale-thumb"))

# Colours of the four corners of the test photo, and their names in ImageMagick's words.
CORNERS = {"tl": (255, 0, 0), "tr": (0, 255, 0), "bl": (0, 0, 255), "br": (255, 255, 0)}


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def thumb(*args):
    """korvale-thumb's report for one file."""
    out = subprocess.run([THUMB, *args], capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def corner_colours(path):
    """The colours 5 pixels in from each corner, and the size."""
    fmt = "%w %h " + " ".join(f"%[pixel:p{{{x},{y}}}]" for x, y in
                               (("5", "5"), ("w-6", "5"), ("5", "h-6"), ("w-6", "h-6")))
    out = run("convert", path, "-colorspace", "sRGB", "-depth", "8", "-format", fmt, "info:").split()
    w, h = int(out[0]), int(out[1])
    cols = []
    for c in out[2:]:
        nums = c[c.index("(") + 1:c.index(")")].split(",")
        cols.append(tuple(round(float(n.rstrip("%")) * (2.55 if n.endswith("%") else 1)) for n in nums[:3]))
    return w, h, cols


def close(a, b, tolerance=40):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


@needs(None if shutil.which("convert") and shutil.which("exiftool") and shutil.which("djpeg")
       else "needs imagemagick, exiftool and djpeg")
class ImagePipelineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="korvale-image-")
        cls.photo = os.path.join(cls.dir, "corners.jpg")
        run("convert", "-size", "300x200", "xc:white",
            "-fill", "red", "-draw", "rectangle 0,0 59,59", "-fill", "lime", "-draw", "rectangle 240,0 299,59",
            "-fill", "blue", "-draw", "rectangle 0,140 59,199", "-fill", "yellow", "-draw", "rectangle 240,140 299,199",
            "-quality", "95", cls.photo)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def with_orientation(self, o):
        p = self.path(f"o{o}.jpg")
        shutil.copy(self.photo, p)
        run("exiftool", "-q", "-overwrite_original", "-n", f"-Orientation={o}", p)
        return p

    def test_orientations_match_imagemagick_auto_orient(self):
        for o in range(1, 9):
            with self.subTest(orientation=o):
                src = self.with_orientation(o)
                ours, ref = self.path(f"ours{o}.jpg"), self.path(f"ref{o}.png")
                report = thumb("--max", "1000", "-o", ours, src)
                self.assertEqual(report["orientation"], o)
                run("convert", src, "-auto-orient", ref)
                w, h, got = corner_colours(ours)
                rw, rh, want = corner_colours(ref)
                self.assertEqual((w, h), (rw, rh))
                self.assertEqual((w, h), (200, 300) if o >= 5 else (300, 200))
                self.assertEqual((report["width"], report["height"]), (w, h))
                for g, r in zip(got, want):
                    self.assertTrue(close(g, r), f"{got} against {want}")

    def test_thumbnails_carry_no_exif_and_open_elsewhere(self):
        src = self.with_orientation(6)
        for args, size in ((["--max", "128"], (85, 128)), (["--max", "1500", "--quality", "90"], (200, 300)),
                           (["--photo", "--hint", "jpg"], (85, 128))):
            with self.subTest(args=args):
                out = self.path("t.jpg")
                thumb(*args, "-o", out, src)
                tags = json.loads(run("exiftool", "-j", "-EXIF:all", out))[0]
                self.assertEqual([k for k in tags if k != "SourceFile"], [])
                self.assertIn("JFIF", run("exiftool", "-s", "-JFIFVersion", out))
                self.assertEqual(run("identify", "-format", "%m %w %h", out), f"JPEG {size[0]} {size[1]}")
                subprocess.run(["djpeg", "-outfile", os.devnull, out], check=True, capture_output=True)

    def test_embedded_exif_thumbnail_of_a_camera_jpeg(self):
        big = self.path("camera.jpg")
        run("convert", "-size", "800x600", "xc:blue", "-quality", "90", big)
        small = self.path("small.jpg")
        run("convert", "-size", "160x120", "xc:red", "-quality", "90", small)
        run("exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6", f"-ThumbnailImage<={small}", big)
        for hint, colour in (("jpg", (255, 0, 0)), ("png", (0, 0, 255))):
            with self.subTest(hint=hint):
                out = self.path("t.jpg")
                report = thumb("--photo", "--hint", hint, "-o", out, big)
                self.assertEqual((report["thumb_width"], report["thumb_height"]), (96, 128))
                self.assertTrue(close(corner_colours(out)[2][0], colour))

    def test_formats_written_by_imagemagick(self):
        src = self.path("src.png")
        run("convert", "-size", "64x48", "plasma:", src)
        cases = [("a.png", "png", []), ("a.gif", "gif", []), ("a.webp", "webp", []), ("a.tif", "tif", []),
                 ("a.bmp", "bmp", []), ("b.bmp", "bmp", ["-type", "palette", "-compress", "RLE"]),
                 ("c.bmp", "bmp", ["-define", "bmp:format=bmp3", "-type", "truecolor"]),
                 ("a.ppm", "jpg", []), ("a.jpg", "jpg", [])]
        for name, token, extra in cases:
            with self.subTest(name=name):
                p = self.path(name)
                run("convert", src, *extra, p)
                report = thumb("--max", "32", "-o", self.path("t.jpg"), p)
                self.assertNotIn("error", report)
                self.assertEqual(report["format"], token)
                self.assertEqual((report["width"], report["height"]), (64, 48))
                self.assertEqual((report["thumb_width"], report["thumb_height"]), (32, 24))

    def test_garbage_and_truncation_are_errors(self):
        junk = self.path("junk.jpg")
        with open(junk, "wb") as f:
            f.write(b"this is not an image")
        self.assertEqual(thumb(junk)["error"], "unrecognised image format")
        cut = self.path("cut.jpg")
        with open(self.photo, "rb") as f:
            data = f.read()
        with open(cut, "wb") as f:
            f.write(data[: len(data) // 2])
        self.assertIn("truncated", thumb(cut)["error"])


if __name__ == "__main__":
    unittest.main()
