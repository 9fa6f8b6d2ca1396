import json
import os
import subprocess

from kvtest import KORVALE_CMD, PhotoDbTestCase, sql

CATALOGUE_CALLS = [
    ("get_all_frame_sizes", None),
    ("create_frame_size", {"request": {"name": "A", "width_inches": 1, "height_inches": 2, "description": ""}}),
    ("update_frame_size", {"request": {"id": "x", "name": "A", "width_inches": 1, "height_inches": 2, "description": ""}}),
    ("delete_frame_size", {"id": "x"}),
    ("get_all_mat_boards", None),
    ("create_mat_board", {"request": {"name": "M", "color": "#fff", "thickness_mm": 1, "available_widths": []}}),
    ("update_mat_board", {"request": {"id": "x", "name": "M", "color": "#fff", "thickness_mm": 1, "available_widths": []}}),
    ("delete_mat_board", {"id": "x"}),
]

INIT_LINES = ["Initializing photo database at: {db}", "Photos directory: {photos}", "Photo database initialized successfully"]
FRAME_KEYS = ["id", "name", "width_inches", "height_inches", "width_mm", "height_mm", "description", "created_at", "is_custom"]
BOARD_KEYS = ["id", "name", "color", "thickness_mm", "available_widths", "created_at", "is_custom"]
DEFAULT_WIDTHS = [0.375, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0]


class PhotoDatabaseTestCase(PhotoDbTestCase):
    def snapshot(self):
        return (sql(self.db, "SELECT * FROM frame_sizes ORDER BY id"), sql(self.db, "SELECT * FROM mat_boards ORDER BY id"),
                sql(self.db, "SELECT * FROM mat_board_widths ORDER BY id"))


class InitPhotoDatabase(PhotoDatabaseTestCase):
    def test_catalogue_commands_need_the_database(self):
        k = self.start()
        for cmd, args in CATALOGUE_CALLS:
            self.assertEqual(k.err(cmd, args), f"state not managed for field `state` on command `{cmd}`. "
                                               "You must call `.manage()` before using this command")
        self.assertFalse(os.path.exists(self.home.data_dir))

    def test_first_start_creates_the_library_and_a_second_call_changes_nothing(self):
        k = self.started()
        photos = os.path.join(self.home.data_dir, "photos")
        expected = [line.format(db=self.db, photos=photos) for line in INIT_LINES]
        self.assertEqual(k.lines()[0], expected)
        self.assertEqual(sorted(os.listdir(self.home.data_dir)), ["photos", "photos.db"])
        self.assertEqual(sql(self.db, "PRAGMA user_version"), [["1"]])
        self.assertEqual(sql(self.db, "SELECT (SELECT COUNT(*) FROM frame_sizes), (SELECT COUNT(*) FROM mat_boards), "
                                      "(SELECT COUNT(*) FROM mat_board_widths), (SELECT COUNT(*) FROM photos)"),
                         [["6", "6", "42", "0"]])
        self.assertEqual(sql(self.db, "SELECT name FROM frame_sizes ORDER BY rowid LIMIT 1"), [["4\u00d76\""]])
        before = self.snapshot()
        sizes = k.ok("get_all_frame_sizes")

        self.assertIsNone(k.ok("init_photo_database"))
        self.assertEqual(k.lines()[0], expected + expected)
        self.assertEqual(self.snapshot(), before)
        self.assertEqual([f["id"] for f in k.ok("get_all_frame_sizes")], [f["id"] for f in sizes])
        # A new process opens the same library as it is.
        k2 = self.started()
        self.assertEqual([f["id"] for f in k2.ok("get_all_frame_sizes")], [f["id"] for f in sizes])
        self.assertEqual(self.snapshot(), before)

    def test_concurrent_first_starts_make_one_library(self):
        k = self.start("--concurrent")
        for _ in range(4):
            k.send("init_photo_database")
        for _ in range(4):
            self.assertEqual(k.answers.get(timeout=60), {"ok": None})
        self.assertEqual(sql(self.db, "SELECT (SELECT COUNT(*) FROM frame_sizes), (SELECT COUNT(*) FROM mat_boards), "
                                      "(SELECT COUNT(*) FROM mat_board_widths)"), [["6", "6", "42"]])
        self.assertEqual(len(k.ok("get_all_mat_boards")), 6)

    def test_data_folder_falls_through_the_candidates(self):
        local = os.path.join(self.home.env["XDG_STATE_HOME"], "com.korvale.app")
        # A regular file where the roaming folder belongs: the local data folder is used.
        with open(self.home.data_dir, "w") as f:
            f.write("not a folder")
        k = self.started()
        self.assertIn(f"Initializing photo database at: {local}/photos.db", k.lines()[0])
        self.assertEqual(sorted(os.listdir(local)), ["photos", "photos.db"])
        self.assertEqual(len(k.ok("get_all_frame_sizes")), 6)
        k.close()

        # Every candidate blocked: nothing is registered and the last error is empty.
        os.rename(local, local + ".bak")
        with open(local, "w") as f:
            f.write("not a folder")
        k = self.start()
        self.assertEqual(k.err("init_photo_database"), "Failed to find writable app data directory. Last error: ")
        self.assertTrue(k.err("get_all_mat_boards").startswith("state not managed"))
        # Freed again, a later call in the same process succeeds.
        os.remove(local)
        os.rename(local + ".bak", local)
        self.assertIsNone(k.ok("init_photo_database"))
        self.assertEqual(len(k.ok("get_all_mat_boards")), 6)

    def test_unresolvable_folders_report_unknown_path(self):
        env = {k: v for k, v in self.home.env.items() if k not in ("HOME", "XDG_DATA_HOME", "XDG_STATE_HOME")}
        k = self.start(env=env)
        self.assertEqual(k.err("init_photo_database"), "Failed to find writable app data directory. Last error: unknown path")

    def test_photos_folder_that_cannot_be_created(self):
        os.makedirs(self.home.data_dir)
        with open(os.path.join(self.home.data_dir, "photos"), "w") as f:
            f.write("x")
        k = self.start()
        self.assertEqual(k.err("init_photo_database"), "Failed to create photos directory: File exists (os error 17)")
        self.assertFalse(os.path.exists(self.db))

    def test_database_that_cannot_be_opened_or_set_up(self):
        os.makedirs(os.path.join(self.db))  # a folder where the file belongs
        k = self.start()
        self.assertEqual(k.err("init_photo_database"),
                         "Failed to initialize photo database: Database error: unable to open database file")
        os.rmdir(self.db)
        # A table of that name that refuses the default rows.
        sql(self.db, "CREATE TABLE mat_boards (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, color TEXT NOT NULL, "
                     "thickness_mm REAL NOT NULL CHECK (thickness_mm > 2), is_custom BOOLEAN DEFAULT 0, "
                     "created_at TEXT, updated_at TEXT)")
        self.assertEqual(k.err("init_photo_database"),
                         "Failed to initialize photo database: Database error: CHECK constraint failed: thickness_mm > 2")
        self.assertEqual(sql(self.db, "PRAGMA user_version"), [["0"]])
        self.assertTrue(k.err("get_all_frame_sizes").startswith("state not managed"))

    def test_existing_database_by_its_version(self):
        os.makedirs(self.home.data_dir)
        # At version 1 nothing is created, whatever the file holds.
        sql(self.db, "CREATE TABLE notes (x); PRAGMA user_version = 1")
        k = self.started()
        self.assertEqual(k.err("get_all_frame_sizes"), "Failed to get frame sizes: Database error: no such table: frame_sizes")
        self.assertEqual(sql(self.db, "SELECT name FROM sqlite_master"), [["notes"]])
        k.close()
        os.remove(self.db)

        # At version 0 the schema and the missing defaults are added around the existing rows.
        sql(self.db, "CREATE TABLE mat_boards (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, color TEXT NOT NULL, "
                     "thickness_mm REAL NOT NULL, is_custom BOOLEAN DEFAULT 0, created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
                     "updated_at TEXT DEFAULT CURRENT_TIMESTAMP);"
                     "INSERT INTO mat_boards (id, name, color, thickness_mm) VALUES ('mine', 'Navy', '#010203', 4);")
        k = self.started()
        self.assertEqual(sql(self.db, "PRAGMA user_version"), [["1"]])
        self.assertEqual(sql(self.db, "SELECT id, color, thickness_mm FROM mat_boards WHERE name = 'Navy'"),
                         [["mine", "#010203", "4.0"]])
        boards = {b["name"]: b for b in k.ok("get_all_mat_boards")}
        self.assertEqual(len(boards), 6)
        self.assertEqual(boards["Navy"]["available_widths"], [])
        self.assertEqual(boards["Gray"]["available_widths"], DEFAULT_WIDTHS)
        self.assertEqual(len(k.ok("get_all_frame_sizes")), 6)


class SizeCatalogue(PhotoDatabaseTestCase):
    def test_frame_sizes(self):
        k = self.started()
        sizes = k.ok("get_all_frame_sizes")
        self.assertEqual([s["name"] for s in sizes],
                         ["11\u00d714\"", "16\u00d720\"", "4\u00d76\"", "5\u00d77\"", "8.5\u00d711\"", "8\u00d710\""])
        for s in sizes:
            self.assertEqual(list(s), FRAME_KEYS)
            self.assertIs(s["is_custom"], False)
            self.assertTrue(s["created_at"].endswith("Z"))
        self.assertEqual(sizes[2]["width_mm"], 101.6)

        made = k.call("create_frame_size", {"request": {"name": "18\u00d724\"", "width_inches": 18, "height_inches": 24.0,
                                                        "description": "Poster", "is_custom": False, "width_mm": 1}})
        self.assertIn("ok", made)
        self.assertEqual(made["ok"]["width_mm"], 457.19998)
        self.assertEqual(made["ok"]["height_mm"], 609.6)
        self.assertIs(made["ok"]["is_custom"], True)
        listed = k.ok("get_all_frame_sizes")
        self.assertEqual(listed[-1], made["ok"])
        self.assertEqual(sql(self.db, f"SELECT substr(created_at, -6), is_custom FROM frame_sizes WHERE id = '{made['ok']['id']}'"),
                         [["+00:00", "1"]])

        self.assertEqual(k.err("create_frame_size", {"request": {"name": "18\u00d724\"", "width_inches": 1,
                                                                 "height_inches": 1, "description": ""}}),
                         "Failed to create frame size: Database error: UNIQUE constraint failed: frame_sizes.name")
        self.assertEqual(k.err("delete_frame_size", {"id": sizes[0]["id"]}),
                         "Failed to delete frame size: Invalid operation: Cannot delete default frame size")
        updated = k.ok("update_frame_size", {"request": {"id": sizes[0]["id"], "name": "Big", "width_inches": 5,
                                                         "height_inches": 10, "description": "d"}})
        self.assertEqual((updated["width_mm"], updated["height_mm"], updated["is_custom"]), (127.0, 254.0, False))
        self.assertEqual(k.err("update_frame_size", {"request": {"id": "nope", "name": "N", "width_inches": 5,
                                                                 "height_inches": 10, "description": "d"}}),
                         "Failed to update frame size: Database error: Query returned no rows")
        self.assertIsNone(k.ok("delete_frame_size", {"id": made["ok"]["id"]}))
        self.assertEqual(k.err("delete_frame_size", {"id": made["ok"]["id"]}),
                         "Failed to delete frame size: Database error: Query returned no rows")

    def test_answers_carry_single_precision_in_shortest_form(self):
        lines = [{"cmd": "init_photo_database"},
                 {"cmd": "create_frame_size", "args": {"request": {"name": "S", "width_inches": 18, "height_inches": 12,
                                                                   "description": ""}}},
                 {"cmd": "create_mat_board", "args": {"request": {"name": "M", "color": "c", "thickness_mm": 2,
                                                                  "available_widths": [3, 0.1]}}}]
        proc = subprocess.run([KORVALE_CMD], input="".join(json.dumps(l) + "\n" for l in lines), capture_output=True,
                              text=True, env=self.home.env, cwd=self.home.root, timeout=60)
        self.assertIn('"width_inches":18.0,"height_inches":12.0,"width_mm":457.19998,"height_mm":304.8,', proc.stdout)
        self.assertIn('"thickness_mm":2.0,"available_widths":[3.0,0.1],', proc.stdout)

    def test_mat_boards(self):
        k = self.started()
        boards = k.ok("get_all_mat_boards")
        self.assertEqual([b["name"] for b in boards], ["Beige", "Black", "Cream", "Gray", "Navy", "White"])
        for b in boards:
            self.assertEqual(list(b), BOARD_KEYS)
            self.assertEqual((b["thickness_mm"], b["available_widths"], b["is_custom"]), (1.5, DEFAULT_WIDTHS, False))

        made = k.ok("create_mat_board", {"request": {"name": "Teal", "color": "#008080", "thickness_mm": 2,
                                                     "available_widths": [2, 1]}})
        self.assertEqual((made["available_widths"], made["thickness_mm"], made["is_custom"]), ([2.0, 1.0], 2.0, True))
        listed = k.ok("get_all_mat_boards")
        self.assertEqual(listed[-1], dict(made, available_widths=[1.0, 2.0]))

        # A repeated width fails and leaves no board behind; the same request without it then succeeds.
        before = self.snapshot()
        self.assertEqual(k.err("create_mat_board", {"request": {"name": "Twice", "color": "#111111", "thickness_mm": 1,
                                                                "available_widths": [1, 1.0]}}),
                         "Failed to create mat board: Database error: UNIQUE constraint failed: "
                         "mat_board_widths.mat_board_id, mat_board_widths.width_inches")
        self.assertEqual(self.snapshot(), before)
        self.assertEqual(k.ok("create_mat_board", {"request": {"name": "Twice", "color": "#111111", "thickness_mm": 1,
                                                               "available_widths": [1]}})["available_widths"], [1.0])

        # Unknown ids: an update with widths fails on the foreign key and changes nothing.
        before = self.snapshot()
        self.assertEqual(k.err("update_mat_board", {"request": {"id": "nope", "name": "Ghost", "color": "#000000",
                                                                "thickness_mm": 1, "available_widths": [1]}}),
                         "Failed to update mat board: Database error: FOREIGN KEY constraint failed")
        self.assertEqual(k.err("update_mat_board", {"request": {"id": "nope", "name": "Ghost", "color": "#000000",
                                                                "thickness_mm": 1, "available_widths": []}}),
                         "Failed to update mat board: Database error: Query returned no rows")
        self.assertEqual(self.snapshot(), before)

        updated = k.ok("update_mat_board", {"request": {"id": made["id"], "name": "Teal", "color": "#008081",
                                                        "thickness_mm": 3, "available_widths": [2, 0.5]}})
        self.assertEqual((updated["available_widths"], updated["created_at"]), ([0.5, 2.0], made["created_at"]))
        self.assertEqual(k.err("delete_mat_board", {"id": boards[0]["id"]}),
                         "Failed to delete mat board: Invalid operation: Cannot delete default mat board")
        self.assertIsNone(k.ok("delete_mat_board", {"id": made["id"]}))
        self.assertEqual(sql(self.db, f"SELECT COUNT(*) FROM mat_board_widths WHERE mat_board_id = '{made['id']}'"), [["0"]])
        self.assertEqual(k.err("delete_mat_board", {"id": made["id"]}),
                         "Failed to delete mat board: Database error: Query returned no rows")

    def test_request_texts(self):
        k = self.started()
        frame = {"name": "A", "width_inches": 1, "height_inches": 2, "description": ""}
        board = {"name": "M", "color": "#fff", "thickness_mm": 1, "available_widths": [1]}
        cases = [
            ("create_frame_size", {"request": {"name": "A", "height_inches": 2, "description": ""}},
             "missing field `width_inches`"),
            ("create_frame_size", {"request": {"description": 1, "width_inches": "1"}},
             "invalid type: integer `1`, expected a string"),
            ("create_frame_size", {"request": dict(frame, width_inches=None)}, "invalid type: null, expected f32"),
            ("create_frame_size", {"request": "A"}, "invalid type: string \"A\", expected struct FrameSizeCreateRequest"),
            ("create_frame_size", {"request": ["A", 1, 2]},
             "invalid length 3, expected struct FrameSizeCreateRequest with 4 elements"),
            ("update_frame_size", {"request": frame}, "missing field `id`"),
            ("update_frame_size", {"request": 7}, "invalid type: integer `7`, expected struct FrameSizeUpdateRequest"),
            ("create_mat_board", {"request": dict(board, available_widths=1)}, "invalid type: integer `1`, expected a sequence"),
            ("create_mat_board", {"request": dict(board, available_widths=[1, "2"])},
             "invalid type: string \"2\", expected f32"),
            ("create_mat_board", {"request": {"name": "M"}}, "missing field `color`"),
            ("update_mat_board", {"request": dict(board, id=None)}, "invalid type: null, expected a string"),
            ("update_mat_board", {"request": board}, "missing field `id`"),
        ]
        for cmd, args, problem in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(k.err(cmd, args), f"invalid args `request` for command `{cmd}`: {problem}")
        self.assertEqual(k.err("delete_mat_board", {"id": 5}),
                         "invalid args `id` for command `delete_mat_board`: invalid type: integer `5`, expected a string")
        self.assertEqual(k.err("create_frame_size", {}), "command create_frame_size missing required key request")
        # The array form of a request is accepted.
        made = k.ok("create_frame_size", {"request": ["Arr", 8.0, 10, "x"]})
        self.assertEqual((made["name"], made["width_inches"]), ("Arr", 8.0))
        self.assertEqual(len(k.ok("get_all_frame_sizes")), 7)
