"""Text fields in the real program with real key and pointer events: select-all and
typing over work in every field, while page text still cannot be selected by dragging
and the context menu stays blocked.

KORVALE_TEST_ASSET_DIR=DIR runs the page from a fresh `vite build` instead of the
built-in assets."""
import json
import os
import unittest

from test_app import AppTestCase, wait_for

ASSETS = os.environ.get("KORVALE_TEST_ASSET_DIR")
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
CONTROL = "\ue009"
SHIFT = "\ue008"
END = "\ue010"

# Clicks, as a pointer press would, the last button or option whose text starts with the given text.
PRESS_TEXT = """const [selector, text] = arguments;
const hit = [...document.querySelectorAll(selector)].filter(e => e.textContent.trim().startsWith(text)).pop();
if (!hit) return false;
hit.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, cancelable: true}));
hit.click();
return true;"""


class FieldEditing(AppTestCase):
    def element(self, s, css):
        found = wait_for(lambda: s.execute("return !!document.querySelector(arguments[0]);", css), 30, 0.1)
        self.assertTrue(found, f"no element {css}")
        return {ELEMENT: s.call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]}

    def click(self, s, css):
        ref = self.element(s, css)
        s.call("POST", f"/element/{ref[ELEMENT]}/click", {})
        return ref

    def press(self, s, selector, text):
        self.assertTrue(wait_for(lambda: s.execute(PRESS_TEXT, selector, text), 30, 0.1), f"no {selector} {text!r}")

    def keys(self, s, text, ctrl=False):
        strokes = [{"type": "keyDown", "value": CONTROL}] if ctrl else []
        for ch in text:
            stroke = [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
            if ch.isupper():  # the driver types the key's own character unless Shift is held
                stroke = [{"type": "keyDown", "value": SHIFT}, *stroke, {"type": "keyUp", "value": SHIFT}]
            strokes += stroke
        if ctrl:
            strokes.append({"type": "keyUp", "value": CONTROL})
        s.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": strokes}]})

    def pointer(self, s, ref, steps):
        actions = [dict(step, origin=ref) if step["type"] == "pointerMove" else step for step in steps]
        s.call("POST", "/actions", {"actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": actions}]})

    def value(self, s, css):
        return s.execute("const e = document.querySelector(arguments[0]); return e ? e.value : null;", css)

    def select_all_and_type(self, s, css, text):
        self.click(s, css)
        self.keys(s, "a", ctrl=True)
        self.keys(s, text)

    def test_select_all_types_over_fields_but_page_text_and_menus_stay_blocked(self):
        s = self.session("--asset-dir", ASSETS) if ASSETS else self.session()
        self.to_window(s, "main")
        self.assertTrue(wait_for(lambda: s.execute("return !!document.querySelector('nav button[title=\"Print\"]');"),
                                 90, 0.1), f"the page did not start; {self.why()}")

        # Print panel, custom paper: the Letter width 215.9 is replaced by 300.
        self.click(s, 'nav button[title="Print"]')
        self.click(s, '[data-panel="print"] section:nth-of-type(2) button[aria-haspopup="listbox"]')
        self.press(s, '[role="option"]', "Custom")
        width = 'input[placeholder="Enter width"]'
        self.assertTrue(wait_for(lambda: self.value(s, width) == "215.9", 10, 0.1), self.value(s, width))
        self.select_all_and_type(s, width, "300")
        self.assertTrue(wait_for(lambda: self.value(s, width) == "300", 10, 0.1), self.value(s, width))
        stored = wait_for(lambda: (lambda v: v if v and v["paper_width_mm"] == 300 else None)(
            json.loads(s.execute("return localStorage.getItem('photo_print_settings');") or "null")), 10, 0.1)
        self.assertIsNotNone(stored, "the paper width 300 was not stored")
        self.assertEqual(stored["paper_height_mm"], 279.4)
        # Whole millimetres only: an entry that is not one, typed key by key, leaves the field as it was.
        for select_all, keys, shown in ((True, "76", "76"), (False, ".2", "76"), (True, "300", "300"), (False, "e3", "300"),
                                        (False, "1", "300"), (True, "-5", "300"), (True, "0", "300")):
            if select_all:
                self.keys(s, "a", ctrl=True)
            else:
                self.keys(s, END)
            self.keys(s, keys)
            self.assertTrue(wait_for(lambda: self.value(s, width) == shown, 10, 0.1), f"{keys}: {self.value(s, width)}")
        settings = json.loads(s.execute("return localStorage.getItem('photo_print_settings');"))
        self.assertEqual((settings["paper_width_mm"], settings["paper_height_mm"]), (300, 279.4))

        # Page text: a drag across a label selects nothing; a right-click opens no menu.
        label = self.element(s, '[data-panel="print"] section:nth-of-type(3) label')
        self.pointer(s, label, [
            {"type": "pointerMove", "x": -60, "y": 0},
            {"type": "pointerDown", "button": 0},
            {"type": "pointerMove", "x": 60, "y": 0, "duration": 200},
            {"type": "pointerUp", "button": 0},
        ])
        self.assertEqual(s.execute("return window.getSelection().toString();"), "")
        s.execute("window.__menus = []; window.addEventListener('contextmenu', e => window.__menus.push(e.defaultPrevented));")
        for ref in (label, self.element(s, width)):
            self.pointer(s, ref, [{"type": "pointerMove", "x": 0, "y": 0},
                                  {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2}])
        self.assertTrue(wait_for(lambda: s.execute("return window.__menus.length;") == 2, 10, 0.1))
        self.assertEqual(s.execute("return window.__menus;"), [True, True])

        # Frame Size Manager: a name typed over after select-all.
        self.click(s, 'nav button[title="Size"]')
        self.click(s, 'button[aria-label="Manage Frame Sizes"]')
        self.press(s, '[role="dialog"] button', "Add New Frame Size")
        name = '[role="dialog"] input[placeholder^="e.g., 12"]'
        self.click(s, name)
        self.keys(s, "Old name")
        self.assertTrue(wait_for(lambda: self.value(s, name) == "Old name", 10, 0.1), self.value(s, name))
        self.select_all_and_type(s, name, "New")
        self.assertTrue(wait_for(lambda: self.value(s, name) == "New", 10, 0.1), self.value(s, name))
        self.close_main(s)


if __name__ == "__main__":
    unittest.main()
