"""The printer commands through korvale-cmd on the CUPS back end. Run by
scripts/suites/60-cups.sh, which sets CUPS_SERVER and KORVALE_CUPS_PHASE:
"empty" (a scheduler without queues), "queue" (with the cups-pdf queue
KORVALE_CUPS_QUEUE as the default), "down" (the scheduler stopped)."""
import os
import subprocess
import unittest

from kvtest import CupsTestCase

PHASE = os.environ.get("KORVALE_CUPS_PHASE", "")
QUEUE = os.environ.get("KORVALE_CUPS_QUEUE", "")


def phase(name):
    return unittest.skipUnless(PHASE == name, f"only in the CUPS suite's {name!r} phase")


class CupsCommands(CupsTestCase):
    @phase("empty")
    def test_no_queues(self):
        k = self.cups()
        self.assertEqual(k.ok("get_printers_cross_platform"), [])
        self.assertIsNone(k.ok("get_default_printer_cross_platform"))
        self.assertFalse(k.ok("is_printer_available_cross_platform", {"printerName": "anything"}))
        self.assertEqual(k.err("get_printer_dpi_cross_platform", {"printerName": "anything"}),
                         'Failed to create printer device context (error 1801): there is no printer named "anything"')

    @phase("queue")
    def test_queue_is_listed_ready_and_default(self):
        k = self.cups()
        printers = k.ok("get_printers_cross_platform")
        mine = [p for p in printers if p["name"] == QUEUE]
        self.assertEqual(len(mine), 1, printers)
        p = mine[0]
        self.assertEqual(list(p), ["name", "status", "is_default", "driver_name", "port_name", "location", "comment"])
        self.assertEqual(p["status"], "Ready")
        self.assertTrue(p["is_default"])
        self.assertEqual(p["port_name"], f"cups-pdf:/{QUEUE}")
        self.assertEqual((p["location"], p["comment"]), ("Test bench", "Korvale test queue"))
        self.assertEqual(printers[0]["name"], QUEUE)
        self.assertEqual(k.ok("get_default_printer_cross_platform"), QUEUE)

    @phase("queue")
    def test_availability_follows_the_queue_state(self):
        k = self.cups()
        available = lambda name=QUEUE: k.ok("is_printer_available_cross_platform", {"printerName": name})
        status = lambda: [p["status"] for p in k.ok("get_printers_cross_platform") if p["name"] == QUEUE][0]
        self.assertTrue(available())
        self.assertFalse(available(" " + QUEUE))
        try:
            subprocess.run(["cupsdisable", QUEUE], check=True)
            self.assertFalse(available())
            self.assertEqual(status(), "Paused")
            subprocess.run(["cupsenable", QUEUE], check=True)
            self.assertTrue(available())
            subprocess.run(["cupsreject", QUEUE], check=True)
            self.assertFalse(available())
            self.assertEqual(status(), "Not Available")
        finally:
            subprocess.run(["cupsenable", QUEUE])
            subprocess.run(["cupsaccept", QUEUE])
        self.assertTrue(available())

    @phase("queue")
    def test_resolution(self):
        k = self.cups()
        dpi = k.ok("get_printer_dpi_cross_platform", {"printerName": f"\t{QUEUE} "})
        self.assertEqual(len(dpi), 2)
        self.assertTrue(all(isinstance(v, int) and v > 0 for v in dpi), dpi)
        self.assertEqual(k.err("get_printer_dpi_cross_platform", {"printerName": " \u00a0"}), "Printer name is required")
        self.assertEqual(k.err("get_printer_dpi_cross_platform", {"printerName": QUEUE + "/x"}),
                         f'Failed to create printer device context (error 1801): there is no printer named "{QUEUE}/x"')

    @phase("down")
    def test_stopped_scheduler_is_reported_plainly(self):
        k = self.cups()
        place = os.environ["CUPS_SERVER"]
        plain = f"the print scheduler (CUPS) is not running or cannot be reached at {place}"
        self.assertEqual(k.err("get_printers_cross_platform"), f"Failed to enumerate printers (error 1722): {plain}")
        self.assertEqual(k.err("is_printer_available_cross_platform", {"printerName": QUEUE}),
                         f"Failed to enumerate printers (error 1722): {plain}")
        self.assertIsNone(k.ok("get_default_printer_cross_platform"))
        self.assertEqual(k.err("get_printer_dpi_cross_platform", {"printerName": QUEUE}),
                         f"Failed to create printer device context (error 1722): {plain}")
