"""The canvas in the real program: a photo cropped to 4:5, turned a quarter, brightened,
and its edits still shown after another photo was selected in between.

KORVALE_TEST_ASSET_DIR=DIR runs the page from a fresh `vite build` instead of the
built-in assets."""
import json
import os
import unittest

import webdriver
from test_app import wait_for
from test_library import LibraryCase, jpeg

# What the stage shows: its size and the shown picture's size and centre colour.
SHOWN = """const st = window.Konva && Konva.stages && Konva.stages[0];
const node = st && st.findOne('Image');
const img = node && node.image();
if (!img || !img.naturalWidth) return null;
const c = document.createElement('canvas');
c.width = img.naturalWidth; c.height = img.naturalHeight;
const g = c.getContext('2d');
g.drawImage(img, 0, 0);
const p = g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
return {w: img.naturalWidth, h: img.naturalHeight, px: [p[0], p[1], p[2]], stageW: st.width(), stageH: st.height(),
        idle: !document.querySelector('[data-testid=canvas-overlay]')};"""

# Moves a range input the way a user does, so React sees the change.
SLIDE = """const [id, value] = arguments;
const el = document.getElementById(id);
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, String(value));
el.dispatchEvent(new Event('input', {bubbles: true}));
el.dispatchEvent(new Event('change', {bubbles: true}));
return el.value;"""

SETTINGS = {
    "photo_print_frame_size": {"name": "8\u00d710\"", "width_inches": 8, "height_inches": 10, "width_mm": 203.2,
                               "height_mm": 254, "description": "Large portrait"},
    "photo_print_mat_board": {"name": "Cream", "color": "#f5f5dc", "thickness_mm": 1.5,
                              "available_widths": [0.375, 0.5, 0.75, 1, 1.25, 1.5, 2]},
    "photo_print_mat_width": 1,
}


class CanvasEdits(LibraryCase):
    def shown(self, s, predicate, what, timeout=60):
        found = wait_for(lambda: (lambda v: v if v and v["idle"] and predicate(v) else None)(s.execute(SHOWN)),
                         timeout, 0.1)
        self.assertIsNotNone(found, f"{what}; the stage shows {s.execute(SHOWN)}")
        return found

    def select(self, s, photo_id):
        s.execute("document.querySelector(`[data-photo-id='${arguments[0]}']`).click();", photo_id)

    def test_crop_rotate_and_brightness_survive_switching_photos(self):
        paths = [jpeg(os.path.join(self.pics, "first.jpg"), 600, 400, (60, 90, 120)),
                 jpeg(os.path.join(self.pics, "second.jpg"), 400, 300, (150, 40, 40))]
        self.dialog_answers(paths)
        s = self.open_library()
        s.execute("const e = arguments[0]; for (const k in e) localStorage.setItem(k, JSON.stringify(e[k]));"
                  "window.__beforeReload = true; location.reload();", SETTINGS)
        s = self.open_library_again(s)
        self.click(s, "Add Photos")
        self.wait_text(s, "Successfully uploaded 2 photos.")
        # A card shows its name once its thumbnail is in.
        cards = self.wait_cards(s, lambda c: sorted(x["alt"] for x in c) == ["first.jpg", "second.jpg"]
                                and not any(x["placeholder"] for x in c))
        first = next(c["id"] for c in cards if c["alt"] == "first.jpg")
        second = next(c["id"] for c in cards if c["alt"] == "second.jpg")

        # The landscape photo turns the 8×10 frame to 10×8.
        self.select(s, first)
        before = self.shown(s, lambda v: v["w"] > v["h"], "the first photo")
        self.assertGreater(before["stageW"], before["stageH"])
        self.assertAlmostEqual(before["w"] / before["h"], 1.5, delta=0.01)

        # Crop & Rotate: a quarter turn clockwise, then 4:5 upright ("8x10"), applied.
        self.wait_until_enabled(s, "Crop & Rotate")
        self.click(s, "Crop & Rotate")
        self.assertTrue(wait_for(lambda: s.execute("const i = document.querySelector('img[alt=\"Crop me\"]');"
                                                   "return !!(i && i.complete && i.naturalWidth);"), 30))
        s.execute("document.querySelector('[aria-label=\"Rotate 90\u00b0 clockwise\"]').click();")
        self.assertTrue(wait_for(lambda: s.execute("const i = document.querySelector('img[alt=\"Crop me\"]');"
                                                   "return i && i.complete && i.naturalHeight > i.naturalWidth;"), 30))
        self.click(s, "Landscape")
        self.click(s, "8x10")
        self.click(s, "Apply")
        cropped = self.shown(s, lambda v: abs(v["w"] / v["h"] - 0.8) < 0.01, "the 4:5 crop")
        self.assertLess(cropped["stageW"], cropped["stageH"], "the frame follows the upright crop")

        # Brightness +50 through the adjustments dialog.
        self.wait_until_enabled(s, "Adjustments")
        self.click(s, "Adjustments")
        self.assertTrue(wait_for(lambda: s.execute("return !!document.getElementById('adjust-brightness');"), 30))
        self.assertEqual(s.execute(SLIDE, "adjust-brightness", 50), "50")
        self.click(s, "Apply")
        bright = self.shown(s, lambda v: sum(v["px"]) > sum(before["px"]) + 150, "the brighter photo")
        self.assertAlmostEqual(bright["w"] / bright["h"], 0.8, delta=0.01)

        # Another photo, then back: the crop, the turn and the brightness are still there.
        self.select(s, second)
        self.shown(s, lambda v: abs(v["w"] / v["h"] - 4 / 3) < 0.01, "the second photo")
        self.select(s, first)
        again = self.shown(s, lambda v: abs(v["w"] / v["h"] - 0.8) < 0.01 and sum(v["px"]) > sum(before["px"]) + 150,
                           "the first photo with its edits")
        self.assertLess(again["stageW"], again["stageH"])
        self.close_main(s)

    def open_library_again(self, s):
        def back():
            try:
                return s.execute("return !window.__beforeReload "
                                 "&& !!document.querySelector('[data-testid=library-panel]') "
                                 "&& !document.body.innerText.includes('Loading photos...');")
            except webdriver.WebDriverError as e:
                if e.error != "no such frame":  # a script that met the old page as it went
                    raise
                return False
        ready = wait_for(back, 90, 0.1)
        self.assertTrue(ready, f"the library panel did not come back after the reload; {self.why()}")
        self.assertEqual(s.execute("return localStorage.getItem('photo_print_mat_width');"), json.dumps(1))
        return s

    def wait_until_enabled(self, s, text):
        self.assertTrue(wait_for(lambda: s.execute(
            "return [...document.querySelectorAll('button')].some(b => b.textContent.trim() === arguments[0] "
            "&& !b.disabled);", text), 30, 0.1), f"{text!r} stayed disabled")


if __name__ == "__main__":
    unittest.main()
