"""The library panel in the real program: photos picked through the file dialog (the
scripted double), a file the back end refuses, Remove All and a restart, phone uploads
through the running upload server, and memory mode without a database.

KORVALE_TEST_ASSET_DIR=DIR runs the page from a fresh `vite build` instead of the
built-in assets."""
import base64
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import unittest

import netns
from kvtest import needs
from test_app import AppTestCase, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
PYLIB = os.path.join(HERE, "..", "pylib")
ASSETS = os.environ.get("KORVALE_TEST_ASSET_DIR")
INSIDE = "KORVALE_TEST_INSIDE_NETNS"

CARDS = """return [...document.querySelectorAll('[data-photo-id]')].map(e => {
  const img = e.querySelector('img');
  return {id: e.dataset.photoId, placeholder: !!e.dataset.placeholder, src: img ? img.src.slice(0, 23) : '',
          alt: img ? img.alt : '', selected: e.className.includes('border-theme-blue')};
});"""

CLICK_TEXT = """const [text, scope] = arguments;
const root = scope ? document.querySelector(scope) : document;
const hit = [...root.querySelectorAll('button')].filter(b => b.textContent.trim() === text).pop();
if (!hit) return false;
hit.click();
return true;"""


def jpeg(path, width, height, rgb):
    """A solid JPEG through cjpeg (libjpeg-turbo-progs)."""
    ppm = b"P6 %d %d 255\n" % (width, height) + bytes(rgb) * (width * height)
    with open(path, "wb") as f:
        subprocess.run(["cjpeg", "-quality", "90"], input=ppm, stdout=f, check=True)
    return path


def rows(db):
    with sqlite3.connect(f"file:{db}?mode=ro", uri=True) as c:
        return c.execute("SELECT id, original_name FROM photos ORDER BY upload_time").fetchall()


class LibraryCase(AppTestCase):
    def setUp(self):
        super().setUp()
        self.pics = os.path.join(self.home.root, "pics")
        os.makedirs(self.pics)
        self.script = os.path.join(self.home.root, "dialogs.txt")
        self.home.env["KORVALE_DIALOG_SCRIPT"] = self.script

    @property
    def photos_dir(self):
        return os.path.join(self.home.data_dir, "photos")

    def dialog_answers(self, *answers):
        import json
        with open(self.script, "w") as f:
            for a in answers:
                f.write(json.dumps(a) + "\n")

    def open_library(self):
        s = self.session("--asset-dir", ASSETS) if ASSETS else self.session()
        self.to_window(s, "main")
        ready = wait_for(lambda: s.execute("return !!document.querySelector('[data-testid=library-panel]') "
                                           "&& !document.body.innerText.includes('Loading photos...');"), 90, 0.1)
        self.assertTrue(ready, f"the library panel did not appear; {self.why()}")
        return s

    def cards(self, s):
        return s.execute(CARDS)

    def click(self, s, text, scope=None):
        self.assertTrue(s.execute(CLICK_TEXT, text, scope), f"no button {text!r}")

    def wait_text(self, s, text, timeout=30):
        """Waits until the page shows the text (toasts stay about two seconds)."""
        self.assertTrue(wait_for(lambda: text in s.execute("return document.body.innerText;"), timeout, 0.02),
                        f"the page never showed {text!r}")

    def wait_cards(self, s, predicate, timeout=60):
        found = wait_for(lambda: (lambda c: [c] if predicate(c) else None)(self.cards(s)), timeout, 0.1)
        self.assertIsNotNone(found, f"cards now: {self.cards(s)}")
        return found[0]


class PickedPhotos(LibraryCase):
    def test_picked_photos_refused_file_remove_all_and_restart(self):
        names = ["red.jpg", "green.jpg", "blue.jpg"]
        paths = [jpeg(os.path.join(self.pics, n), 320, 240, rgb)
                 for n, rgb in zip(names, [(200, 30, 30), (30, 200, 30), (30, 30, 200)])]
        bad = os.path.join(self.pics, "notes.jpg")
        with open(bad, "w") as f:
            f.write("not a picture\n")
        self.dialog_answers(paths, [bad])
        s = self.open_library()
        self.assertIn("No photos added yet", s.execute("return document.body.innerText;"))

        # Three JPEGs through the dialog: three cards with thumbnails, newest first, three rows.
        self.click(s, "Add Photos")
        self.wait_text(s, "Successfully uploaded 3 photos.")
        cards = self.wait_cards(s, lambda c: len(c) == 3 and all(x["src"] == "data:image/jpeg;base64," for x in c))
        self.assertEqual([c["alt"] for c in cards], list(reversed(names)))
        db = os.path.join(self.home.data_dir, "photos.db")
        self.assertEqual(sorted(n for _, n in rows(db)), sorted(names))

        # Selecting a card loads its large preview.
        chosen = cards[1]["id"]
        s.execute("document.querySelector(`[data-photo-id='${arguments[0]}']`).click();", chosen)
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(self.photos_dir, f"large_thum_{chosen}.jpg")), 30))
        self.wait_cards(s, lambda c: [x["id"] for x in c if x["selected"]] == [chosen])
        self.assertTrue(wait_for(lambda: s.execute("return !!document.querySelector('canvas');"), 30),
                        "the canvas shows the selected photo")

        # A text file named .jpg: the back end's reason in a toast, no card, still database mode.
        self.click(s, "Add Photos")
        self.wait_text(s, "notes.jpg: Failed to import photo: ")
        self.wait_cards(s, lambda c: len(c) == 3)
        text = s.execute("return document.body.innerText;")
        self.assertNotIn("Working in Memory Mode", text)
        self.assertEqual(len(rows(db)), 3)

        # Remove All with its confirmation empties the grid, the database and the photos folder.
        self.click(s, "Remove All")
        self.wait_text(s, "Are you sure you want to remove all 3 photos? This action cannot be undone.")
        self.click(s, "Remove All")  # the confirmation's button, the last of that name
        self.wait_text(s, "Successfully deleted 3 photos.")
        self.wait_cards(s, lambda c: c == [])
        self.wait_text(s, "No photos added yet")
        self.assertEqual(rows(db), [])
        self.assertEqual(os.listdir(self.photos_dir), [])

        # A restart shows an empty library.
        self.close_main(s)
        s2 = self.open_library()
        self.assertEqual(self.cards(s2), [])
        self.assertIn("No photos added yet", s2.execute("return document.body.innerText;"))
        self.close_main(s2)


class MemoryMode(LibraryCase):
    def test_without_a_database_the_panel_says_so_and_picked_photos_show(self):
        # A plain file where every candidate library folder would be (root ignores permission bits).
        for base in ("XDG_DATA_HOME", "XDG_STATE_HOME"):
            with open(os.path.join(self.home.env[base], "com.korvale.app"), "w") as f:
                f.write("in the way\n")
        path = jpeg(os.path.join(self.pics, "kept.jpg"), 200, 150, (90, 160, 220))
        self.dialog_answers([path])
        s = self.open_library()
        self.wait_text(s, "Database Error - Working in Memory Mode")
        self.assertIn("No photos in memory", s.execute("return document.body.innerText;"))
        self.click(s, "Add Photos")
        self.wait_text(s, "Successfully uploaded 1 photos.")
        cards = self.wait_cards(s, lambda c: len(c) == 1 and not c[0]["placeholder"])
        self.assertTrue(cards[0]["id"].startswith("memory_"), cards)
        s.execute("document.querySelector('[data-photo-id]').click();")
        self.wait_cards(s, lambda c: c[0]["selected"])
        self.assertTrue(wait_for(lambda: s.execute("return !!document.querySelector('canvas');"), 30))
        self.close_main(s)


@needs(netns.available())
class PhoneUpload(LibraryCase):
    """The upload server binds the fixed port 9181 and needs a network address: the
    program, its driver and curl run in a network namespace of their own."""

    def test_phone_photos_arrive_in_library_and_while_size_panel_is_shown(self):
        if not os.environ.get(INSIDE):
            ns = netns.NetNs()
            try:
                # WebKitWebDriver listens on the loopback's IPv6 address too.
                ns.run(["sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=0"], check=True)
                env = dict(os.environ, **{INSIDE: "1"})
                env["PYTHONPATH"] = os.pathsep.join([HERE, PYLIB, env.get("PYTHONPATH", "")])
                out = ns.run([sys.executable, "-m", "unittest", "-v",
                              "test_library.PhoneUpload.test_phone_photos_arrive_in_library_and_while_size_panel_is_shown"],
                             env=env, cwd=HERE, text=True, timeout=900)
            finally:
                ns.close()
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            self.assertIn("OK", out.stderr)
            return

        work = tempfile.mkdtemp(dir=self.home.root)
        s = self.open_library()
        upload_dir = os.path.join(self.home.data_dir, "upload")
        db = os.path.join(self.home.data_dir, "photos.db")

        s.execute("document.querySelector('[data-testid=phone-upload-button]').click();")
        self.wait_text(s, "Server is running...")
        qr = wait_for(lambda: s.execute("const i = document.querySelector('img[alt=\"QR Code\"]'); return i && i.src;"),
                      30, 0.1)
        self.assertTrue(qr and qr.startswith("data:image/png;base64,"), qr)
        qr_png = os.path.join(work, "qr.png")
        with open(qr_png, "wb") as f:
            f.write(base64.b64decode(qr.split(",", 1)[1]))
        decoded = subprocess.run(["zbarimg", "-q", "--raw", qr_png], capture_output=True, text=True)
        self.assertEqual(decoded.returncode, 0, decoded.stderr)
        m = re.fullmatch(r"http://192\.0\.2\.10:9181/\?t=([A-Za-z0-9_-]+)", decoded.stdout.strip())
        self.assertIsNotNone(m, decoded.stdout)
        token = m.group(1)

        def post(name, rgb):
            photo = jpeg(os.path.join(work, name), 240, 180, rgb)
            out = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-F", f"file=@{photo}",
                                  f"http://127.0.0.1:9181/upload?t={token}"], capture_output=True, text=True, timeout=60)
            self.assertEqual(out.stdout, "200", out.stderr)

        # While the Library panel is shown.
        post("phone-one.jpg", (250, 200, 40))
        self.wait_text(s, "Photo uploaded from mobile device")
        cards = self.wait_cards(s, lambda c: [x["alt"] for x in c] == ["phone-one.jpg"])
        self.assertEqual([n for _, n in rows(db)], ["phone-one.jpg"])
        self.assertTrue(wait_for(lambda: os.listdir(upload_dir) == [], 10), os.listdir(upload_dir))

        # While the Size panel is shown: imported all the same, there when Library opens again.
        self.click(s, "Size")
        self.assertTrue(wait_for(lambda: not s.execute("return !!document.querySelector('[data-testid=library-panel]');"), 10))
        post("phone-two.jpg", (40, 120, 250))
        self.assertTrue(wait_for(lambda: len(rows(db)) == 2, 30), rows(db))
        self.assertTrue(wait_for(lambda: os.listdir(upload_dir) == [], 10), os.listdir(upload_dir))
        self.click(s, "Library")
        cards = self.wait_cards(s, lambda c: sorted(x["alt"] for x in c) == ["phone-one.jpg", "phone-two.jpg"])
        self.assertEqual(cards[0]["alt"], "phone-two.jpg", "the newest first")
        self.assertIsNotNone(s.execute("return document.querySelector('img[alt=\"QR Code\"]');"),
                             "the server still runs and its QR code is shown")

        # Stop: the server no longer answers.
        s.execute("document.querySelector('[aria-label=\"Stop mobile upload\"]').click();")
        self.wait_text(s, "Mobile upload server has been stopped")
        gone = subprocess.run(["curl", "-sS", "-o", "/dev/null", "http://127.0.0.1:9181/"], capture_output=True, timeout=30)
        self.assertNotEqual(gone.returncode, 0)
        self.close_main(s)


if __name__ == "__main__":
    unittest.main()
