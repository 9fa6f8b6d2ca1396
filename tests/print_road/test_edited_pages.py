"""Pages of edited photos in the real program's web view: turned by 10 and 90 degrees,
cropped, adjusted, EXIF-oriented with Fill and an offset, each page rendered by the
print renderer and the slow way (whole image first, cut afterwards), and compared
(frontend/e2e/image-harness/editedPages.ts, which the Chromium tests run too).

The program serves the image harness page (`--asset-dir`) in its own web view.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import webdriver  # noqa: E402
import kvtest  # noqa: E402
from kvtest import TempHome  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(os.environ.get("BUILD_DIR") or os.path.join(ROOT, "build"))
KORVALE = os.path.join(BUILD, "korvale")
RECORD_EXIT = os.path.join(ROOT, "tests", "gui", "record_exit.py")
PREPARE = os.path.join(ROOT, "frontend", "e2e", "image-harness", "prepare.mjs")
# The print road's tolerance for one page reached two ways, a mean difference of 4 levels, and
# the page test's 12 levels for all but 1 % of the values (a window one pixel off fails it).
TOLERANCE = 4
FAR_SHARE = 0.01
SKIP = (None if os.environ.get("DISPLAY") else "no display") or \
    (None if shutil.which("node") and os.path.isdir(os.path.join(ROOT, "frontend", "node_modules"))
     else "no node or frontend/node_modules")


@unittest.skipIf(SKIP, SKIP or "")
class EditedPages(unittest.TestCase):
    def setUp(self):
        self.home = TempHome()
        self.home.env.update({"GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory"})
        self.work = tempfile.mkdtemp(dir=self.home.root)
        self.driver = None
        self.pid_file = os.path.join(self.home.root, "exit.pid")

    def tearDown(self):
        if self.driver:
            self.driver.stop()
        kvtest.end_recorded_program(self.pid_file)
        self.home.cleanup()

    def test_edited_photos_print_as_the_whole_image_road_does(self):
        subprocess.run(["node", PREPARE, self.work], check=True, cwd=os.path.join(ROOT, "frontend"))
        with open(os.path.join(self.work, "edited-photos.json")) as f:
            photos = json.load(f)
        env = dict(self.home.env, KORVALE_EXIT_FILE=os.path.join(self.home.root, "exit"))
        self.driver = webdriver.Driver(env)
        s = self.driver.session(sys.executable, [RECORD_EXIT, KORVALE, "--automation", "--asset-dir",
                                                 os.path.join(self.work, "harness")])
        for handle in s.window_handles():
            s.switch_to(handle)
            if s.execute("return window.__KORVALE_INTERNALS__ && window.__KORVALE_INTERNALS__.label;") == "main":
                break
        self.assertTrue(kvtest.wait_for(lambda: s.execute("return !!window.__edited;"), 60, 0.1), "the harness page")
        results = s.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__image.loadImageLibrary().then(() => window.__edited.compareEditedPages(arguments[0]))"
            ".then(done, (e) => done({error: String(e && e.message || e)}));", photos, timeout=600)
        self.assertNotIn("error", results if isinstance(results, dict) else {}, results)
        self.assertEqual(len(results), 10)
        for r in results:
            with self.subTest(r["name"]):
                self.assertEqual(r["size"], r["referenceSize"])
                self.assertLess(r["mean"], TOLERANCE, f"max {r['max']}")
                self.assertLess(r["far"], FAR_SHARE, f"share of values more than 12 levels apart")
                self.assertGreater(r["unedited"], 3 * TOLERANCE, "an unedited page is as near: the fixture shows nothing")


if __name__ == "__main__":
    unittest.main()
