import os

from kvtest import KorvaleTestCase


class CommandCore(KorvaleTestCase):
    def test_unknown_names_platform_and_missing_main_window(self):
        k = self.start()
        for name in ["Get_all_photos", "get_current_platform ", "getCurrentPlatform"]:
            self.assertEqual(k.err(name), f"Command {name} not found")
        self.assertEqual(k.ok("get_current_platform"), "windows")
        self.assertEqual(k.ok("get_platform_info"), "windows")
        self.assertEqual(k.err("minimize_window"), "Main window not found")

    def test_set_complete_texts(self):
        k = self.start()
        self.assertEqual(k.err("set_complete", {"task": "Frontend"}), "Invalid task: Frontend")
        self.assertIsNone(k.ok("set_complete", {"task": "frontend"}))
        self.assertEqual(k.err("set_complete", {}), "command set_complete missing required key task")
        self.assertEqual(k.err("set_complete", {"task": 5}),
                         "invalid args `task` for command `set_complete`: invalid type: integer `5`, expected a string")
        self.assertEqual(k.err("set_complete", {"task": "frontend"}, bytes_payload=True),
                         "command set_complete expected a value for key task but the IPC call used a bytes payload")

    def test_debug_info_leaves_probe_once_the_data_folder_exists(self):
        k = self.start()
        report = k.ok("get_debug_info")
        self.assertIn("App Data Dir exists: false\nApp Data Dir writable: false\n", report)
        self.assertFalse(os.path.exists(os.path.join(self.home.data_dir, ".test")))
        os.makedirs(self.home.data_dir)
        report = k.ok("get_debug_info")
        self.assertTrue(report.endswith("OS: windows\nArch: x86_64\n"), report)
        self.assertLessEqual(report.count("\n"), 12)
        self.assertIn(f"App Data Dir: {self.home.data_dir}\n", report)
        self.assertIn(f"App Config Dir: {self.home.data_dir}\n", report)
        self.assertIn("App Data Dir writable: true\n", report)
        with open(os.path.join(self.home.data_dir, ".test")) as f:
            self.assertEqual(f.read(), "test")

    def test_open_external_url_refuses_other_schemes(self):
        k = self.start("--launcher", "record:" + os.path.join(self.home.root, "launch.log"))
        for url in ["ftp://x", " http://x", "HTTP://x", "", "mailto:a@b.c"]:
            self.assertEqual(k.err("open_external_url", {"url": url}), "URL must start with http:// or https://")

    def test_open_external_url_reaches_the_default_handler_verbatim(self):
        # A default handler registered in the temporary XDG folders records its
        # arguments; a shell would have run the $(...) part.
        record = self.install_http_handler()
        canary = os.path.join(self.home.root, "pwned")
        url = f"http://example.invalid/a?x=$(touch {canary})&y=`id`;b'c\"d|e"
        k = self.start()
        self.assertIsNone(k.ok("open_external_url", {"url": url}))
        args = self.wait_for_handler(record)
        self.assertEqual(len(args), 1)
        self.assertFalse(os.path.exists(canary))
        self.assertIn("$(touch", args[0])
        self.assertTrue(args[0].startswith("http://example.invalid/a?x="))

    def test_setup_hands_off_after_frontend_report(self):
        # The fallback is a minute away: only the front end's report can start the hand-off in time.
        k = self.start("--setup", "--trace-windows", "--splash-ms", "200,60000,50,20")
        self.assertEqual([k.next_window_op()[:2] for _ in range(3)],
                         [("splashscreen", "show"), ("splashscreen", "set_focus"), ("main", "hide")])
        self.assertIsNone(k.ok("set_complete", {"task": "frontend"}))
        handoff = [k.next_window_op(timeout=30) for _ in range(5)]
        self.assertEqual([op[:2] for op in handoff],
                         [("main", "show"), ("main", "set_focus"), ("splashscreen", "eval"), ("splashscreen", "hide"),
                          ("splashscreen", "close")])
        self.assertIn("classList.add('korvale-splash-fade-out')", handoff[2][2])
        self.assertEqual(k.err("no_such_cmd"), "Command no_such_cmd not found")
        # After the hand-off the splash window is gone and main still answers.
        self.assertIsNone(k.ok("toggle_maximize"))
