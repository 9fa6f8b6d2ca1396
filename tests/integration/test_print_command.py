"""print_photo_cross_platform through korvale-cmd over FilePrint: the settings
reader, the forms it accepts, and a print's lines and page."""
import base64
import json
import os

from kvtest import KorvaleTestCase, png

PREFIX = "invalid args `settings` for command `print_photo_cross_platform`: "


def settings(**changes):
    s = {"printer_name": "Small", "paper_width_mm": 50.8, "paper_height_mm": 50.8, "border_mm": 0,
         "color_mode": "color", "orientation": "portrait", "fit_mode": "contain", "brightness": 0,
         "contrast": 0, "saturation": 0}
    s.update(changes)
    return {k: v for k, v in s.items() if v is not ...}


FIELDS = ["printer_name", "paper_width_mm", "paper_height_mm", "photo_width_mm", "photo_height_mm", "border_mm",
          "color_mode", "orientation", "fit_mode", "brightness", "contrast", "saturation", "dpi", "printer_dpi_x",
          "printer_dpi_y", "printer_icc_path", "print_brightness_compensation", "output_path"]


class PrintCommand(KorvaleTestCase):
    def setUp(self):
        super().setUp()
        self.config = os.path.join(self.home.root, "printers.json")
        with open(self.config, "w") as f:
            json.dump({"pages": "pages", "printers": [
                {"name": "Small", "dpi": [100, 100], "forms": [{"id": 1, "name": "Square", "width": 508, "height": 508}]},
                {"name": "A4", "dpi": [100, 100]},
            ]}, f)
        os.makedirs(os.path.join(self.home.root, "pages"))
        self.image = base64.b64encode(png(8, 8, (200, 100, 50))).decode()
        self.k = self.start("--print", "file:" + self.config)

    def calls(self):
        path = self.config + ".log"
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f]

    def print(self, s, image=None):
        return self.k.call("print_photo_cross_platform", {"imageBase64": image or self.image, "settings": s})

    def test_settings_reader_texts(self):
        cases = [
            (settings(brightness=10.0), "invalid type: floating point `10.0`, expected i32"),
            (settings(dpi=300.0), "invalid type: floating point `300.0`, expected i32"),
            (settings(border_mm=...), "missing field `border_mm`"),
            (settings(saturation=..., printer_name=..., border_mm=...), "missing field `printer_name`"),
            (settings(dpi=2147483648), "invalid value: integer `2147483648`, expected i32"),
            (settings(contrast=-2147483649), "invalid value: integer `-2147483649`, expected i32"),
            (settings(printer_name=5), "invalid type: integer `5`, expected a string"),
            (settings(printer_icc_path=True), "invalid type: boolean `true`, expected a string"),
            # Fields that only travel are still type-checked.
            (settings(fit_mode=None), "invalid type: null, expected a string"),
            (settings(print_brightness_compensation="1.1"), 'invalid type: string "1.1", expected f32'),
            (["Small", 50.8, 50.8, None, None, 0, "color", "portrait", "contain", 0, 0, 0, None, None, None, None,
              None], "invalid length 17, expected struct PrintSettings with 18 elements"),
            (["Small", 50.8, 50.8, None, None, 0, "color", "portrait", "contain", 0, 0, 0, None, None, None, None,
              None, None, "extra"], "invalid length 19, expected fewer elements in array"),
            ("Small", 'invalid type: string "Small", expected struct PrintSettings'),
            (None, "invalid type: null, expected struct PrintSettings"),
        ]
        for s, text in cases:
            with self.subTest(text=text):
                self.assertEqual(self.print(s), {"err": PREFIX + text})
        self.assertEqual(self.k.err("print_photo_cross_platform", {"settings": settings()}),
                         "command print_photo_cross_platform missing required key imageBase64")
        self.assertEqual(self.k.err("print_photo_cross_platform", {"imageBase64": 5, "settings": 5}),
                         "invalid args `imageBase64` for command `print_photo_cross_platform`: "
                         "invalid type: integer `5`, expected a string")
        # None of these reached the printer.
        self.assertEqual(self.calls(), [])
        self.assertNotIn("Decoded image data size", "\n".join(self.k.lines()[0]))

    def test_accepted_forms(self):
        array = [settings()[f] if f in settings() else None for f in FIELDS]
        cases = [
            settings(),  # every optional field absent
            settings(paper_width_mm=50.8, dpi=None, printer_dpi_x=None, copies=3),
            settings(dpi=2147483647, printer_dpi_y=-2147483648, photo_width_mm=40, print_brightness_compensation=1e39),
            array,
        ]
        for s in cases:
            with self.subTest(s=s):
                self.assertEqual(self.print(s), {"ok": None})
        self.assertEqual(sum(c["call"] == "end_doc" for c in self.calls()), len(cases))

    def test_a_print_logs_its_steps_and_takes_its_orientation_from_the_paper(self):
        s = settings(printer_name=" A4\u3000", paper_width_mm=210, paper_height_mm=297, orientation="Landscape",
                     photo_width_mm=150, photo_height_mm=100.5, color_mode="GrayScale")
        self.assertEqual(self.print(s, "data:image/png;base64," + self.image), {"ok": None})
        out, _ = self.k.lines()
        self.assertEqual(out, [
            f"Decoded image data size: {len(base64.b64decode(self.image))} bytes",
            "Loaded image: 8x8, color type: Rgb8",
            "Printing to printer: A4",
            "Print settings: Paper 210x297mm, Photo 150x100.5mm, Orientation Landscape",
            "Using printer paper form 9 for 210.0x297.0mm (error 0.00mm)",
            "Printer DPI 100x100, physical page 827x1169 px (210.1x296.9mm), printable 827x1169 px, offset (0, 0)",
            "Warning: image aspect 1.0000 != paper aspect 0.7074; fitting image inside paper",
            "Image 8x8 -> device rect (0, 171) 827x827",
            "Print job submitted successfully",
        ])
        create = [c for c in self.calls() if c["call"] == "create_dc"][0]
        self.assertEqual((create["printer"], create["landscape"], create["settings"]["orientation"]), ("A4", False, 1))
        pages = os.listdir(os.path.join(self.home.root, "pages"))
        self.assertEqual(len(pages), 1)

    def test_job_failures_are_answered_unchanged(self):
        cases = [
            (settings(printer_name=" "), self.image, "Printer name is required"),
            (settings(paper_height_mm=0), "!", "Paper size must be greater than zero"),
            (settings(), "data:image/png;base64", "Failed to decode base64 image: "),
            (settings(), base64.b64encode(b"GIF89a broken").decode(), "Failed to load image: "),
            (settings(printer_name="Nobody"), self.image,
             "Printing failed: Failed to create printer device context (error 1801): no printer named Nobody"),
        ]
        for s, image, text in cases:
            with self.subTest(text=text):
                answer = self.print(s, image)
                self.assertIn("err", answer)
                self.assertTrue(answer["err"].startswith(text), answer["err"])
