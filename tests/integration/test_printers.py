import json
import os
import urllib.parse

from kvtest import KorvaleTestCase


class PrinterQueries(KorvaleTestCase):
    def config(self, **content):
        path = os.path.join(self.home.root, "printers.json")
        with open(path, "w") as f:
            json.dump(content, f)
        return path

    def test_list_order_status_and_record_keys(self):
        cfg = self.config(default="zeta", printers=[
            {"name": "beta", "status": 0x81, "driver_name": "D", "port_name": "usb://b", "comment": "c"},
            {"name": "Alpha", "status": 0x300, "location": "Hall"},
            {"name": "zeta", "status": 0},
            {"name": ""},
        ])
        k = self.start("--print", "file:" + cfg)
        printers = k.ok("get_printers_cross_platform")
        self.assertEqual([(p["name"], p["status"], p["is_default"]) for p in printers],
                         [("zeta", "Ready", True), ("Alpha", "Busy", False), ("beta", "Offline", False)])
        for p in printers:
            self.assertEqual(list(p), ["name", "status", "is_default", "driver_name", "port_name", "location", "comment"])
        self.assertEqual(printers[1]["location"], "Hall")
        self.assertEqual(printers[2]["comment"], "c")
        self.assertEqual(printers[0]["location"], "")
        self.assertEqual(k.ok("get_default_printer_cross_platform"), "zeta")
        self.assertTrue(k.ok("is_printer_available_cross_platform", {"printerName": "Alpha"}))
        self.assertFalse(k.ok("is_printer_available_cross_platform", {"printerName": "beta"}))
        self.assertFalse(k.ok("is_printer_available_cross_platform", {"printerName": " zeta"}))
        self.assertEqual(k.ok("get_printer_dpi_cross_platform", {"printerName": " zeta "}), [300, 300])
        self.assertEqual(k.err("get_printer_dpi_cross_platform", {"printerName": "  "}), "Printer name is required")
        # Every query asks afresh: a changed file shows at once.
        self.config(printers=[{"name": "beta", "status": 0}])
        self.assertIsNone(k.ok("get_default_printer_cross_platform"))
        self.assertTrue(k.ok("is_printer_available_cross_platform", {"printerName": "beta"}))

    def test_without_printers(self):
        k = self.start()
        self.assertEqual(k.ok("get_printers_cross_platform"), [])
        self.assertIsNone(k.ok("get_default_printer_cross_platform"))
        self.assertFalse(k.ok("is_printer_available_cross_platform", {"printerName": "x"}))


class PrinterSettingsAndIccPicker(KorvaleTestCase):
    def test_printer_name_reaches_the_handler_as_one_encoded_argument(self):
        record = self.install_http_handler()
        canary = os.path.join(self.home.root, "pwned")
        name = f"Office \"Jet\" 'x' $(touch {canary}) `id`;|&"
        k = self.start()
        self.assertIsNone(k.ok("open_printer_settings", {"printerName": f"  {name}\t"}))
        args = self.wait_for_handler(record)
        self.assertEqual(len(args), 1)
        prefix = "http://localhost:631/printers/"
        self.assertTrue(args[0].startswith(prefix), args[0])
        encoded = args[0][len(prefix):]
        self.assertRegex(encoded, r"^[A-Za-z0-9._~%-]+$")
        self.assertEqual(urllib.parse.unquote(encoded), name)
        self.assertIsNone(k.ok("open_printer_settings", {"printerName": " \u3000 "}))
        self.assertEqual(self.wait_for_handler(record), [prefix])
        self.assertFalse(os.path.exists(canary))

    def test_launch_failures_have_their_own_prefixes(self):
        k = self.start("--launcher", "record:" + os.path.join(self.home.root, "no", "such", "folder", "log"))
        self.assertTrue(k.err("open_printer_settings", {"printerName": "Office"})
                        .startswith("Failed to open printer preferences: "))
        self.assertTrue(k.err("open_printer_settings", {"printerName": ""})
                        .startswith("Failed to open printers folder: "))

    def test_icc_picker(self):
        script = os.path.join(self.home.root, "dialogs")
        with open(script, "w") as f:
            f.write('null\n["/profiles/My Printer.icm"]\n{"error": "no display"}\n')
        k = self.start("--dialogs", script)
        self.assertIsNone(k.ok("select_icc_file"))
        self.assertEqual(k.ok("select_icc_file"), "/profiles/My Printer.icm")
        self.assertEqual(k.err("select_icc_file"), "no display")
        with open(script + ".log") as f:
            requests = [json.loads(line) for line in f]
        self.assertEqual(len(requests), 3)
        self.assertEqual(requests[0], {"title": "", "filters": [{"name": "ICC Profile", "extensions": ["icc", "icm"]}],
                                       "multiple": False})
