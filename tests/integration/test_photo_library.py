"""Photo library and file commands through korvale-cmd, checked with the sqlite3 CLI and the files."""
import base64
import json
import os
import shutil
import struct
import subprocess
import time

from kvtest import PhotoDbTestCase, sql

NOT_MANAGED = "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command"
DATABASE_CALLS = [
    ("import_photo_from_path", {"filePath": "/nowhere.jpg"}),
    ("import_photos_batch", {"filePaths": []}),
    ("upload_photo", {"request": {"original_name": "a", "data": "", "format": "jpg"}}),
    ("get_all_photos", None),
    ("get_large_thumbnail", {"photoId": "x"}),
    ("delete_photo", {"photoId": "x"}),
    ("delete_all_photos", None),
    ("record_photo_selection", {"photoId": "x"}),
    ("record_print_operation", {"request": {"photo_id": "x"}}),
    ("debug_photo_paths", None),
    ("check_thumbnail_file", {"thumbnailPath": "/nowhere.jpg"}),
]
PHOTO_KEYS = ["id", "original_name", "file_path", "thumbnail_path", "file_size", "upload_time", "last_selected_time",
              "print_count", "last_print_time", "print_score", "width", "height", "format"]
ENOENT = "No such file or directory (os error 2)"


def exif_app1(orientation):
    """An APP1 segment whose EXIF block holds only the IFD0 Orientation (SHORT)."""
    tiff = b"II*\0" + struct.pack("<IH", 8, 1) + struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack("<I", 0)
    payload = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload


def make_image(path, width, height, orientation=None):
    """A JPEG or PNG (by the extension of path) made by libvips, with an EXIF orientation if given."""
    tmp = path + (".png" if path.endswith(".png") else ".jpg")
    subprocess.run(["vips", "black", tmp, str(width), str(height), "--bands", "3"], check=True)
    with open(tmp, "rb") as f:
        data = f.read()
    os.remove(tmp)
    if orientation:
        data = data[:2] + exif_app1(orientation) + data[2:]
    with open(path, "wb") as f:
        f.write(data)
    return data


def jpeg_size(path):
    """(width, height) from the first SOF marker of a JPEG file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:2] == b"\xff\xd8", path
    i = 2
    while i < len(data):
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + length
    raise AssertionError("no SOF in " + path)


class PhotoLibraryTestCase(PhotoDbTestCase):
    def setUp(self):
        super().setUp()
        self.src = os.path.join(self.home.root, "src")
        os.makedirs(self.src)

    @property
    def photos(self):
        return os.path.join(self.home.data_dir, "photos")

    def path(self, name):
        return os.path.join(self.src, name)


class SinglePhotoImport(PhotoLibraryTestCase):
    def test_import_from_path(self):
        source = self.path("IMG_0001.jpg")
        make_image(source, 4000, 3000, orientation=6)
        keep = self.path("keep.jpg")
        shutil.copy(source, keep)
        k = self.started()
        photo = k.ok("import_photo_from_path", {"filePath": source, "removeSource": True})
        self.assertEqual(list(photo), PHOTO_KEYS)
        self.assertEqual((photo["width"], photo["height"], photo["format"]), (3000, 4000, "jpg"))
        self.assertEqual(photo["original_name"], "IMG_0001.jpg")
        self.assertEqual(photo["file_path"], os.path.join(self.photos, photo["id"] + ".jpg"))
        subprocess.run(["cmp", keep, photo["file_path"]], check=True)
        self.assertEqual(jpeg_size(photo["thumbnail_path"]), (96, 128))
        self.assertFalse(os.path.exists(source))
        self.assertEqual(sql(self.db, "SELECT id, file_size, format FROM photos"),
                         [[photo["id"], str(os.path.getsize(keep)), "jpg"]])

        # originalName trimmed; the source stays without removeSource.
        named = k.ok("import_photo_from_path", {"filePath": keep, "originalName": "  holiday.png  ", "removeSource": None})
        self.assertEqual((named["original_name"], named["format"]), ("holiday.png", "jpg"))
        self.assertTrue(named["file_path"].endswith(".jpg"))
        self.assertTrue(os.path.exists(keep))

        # Unreadable paths: nothing stored, the error in the system's words.
        self.assertEqual(k.err("import_photo_from_path", {"filePath": source, "removeSource": True}),
                         "Failed to import photo: IO error: " + ENOENT)
        self.assertEqual(k.err("import_photo_from_path", {"filePath": self.src}),
                         "Failed to import photo: IO error: Is a directory (os error 21)")
        text = self.path("notes.jpg")
        with open(text, "w") as f:
            f.write("not an image")
        self.assertTrue(k.err("import_photo_from_path", {"filePath": text, "removeSource": True})
                        .startswith("Failed to import photo: Image processing error: "))
        self.assertTrue(os.path.exists(text))
        self.assertEqual(len(os.listdir(self.photos)), 4)
        self.assertEqual(k.err("import_photo_from_path", {"filePath": keep, "removeSource": "yes"}),
                         "invalid args `removeSource` for command `import_photo_from_path`: "
                         "invalid type: string \"yes\", expected a boolean")

    def test_upload(self):
        png = make_image(self.path("a.png"), 40, 30)
        data = base64.b64encode(png).decode()
        k = self.started()
        photo = k.ok("upload_photo", {"request": {"original_name": "", "data": data, "format": "image/jpeg"}})
        self.assertEqual((photo["original_name"], photo["format"], photo["width"]), ("", "image/jpeg", 40))
        self.assertTrue(photo["file_path"].endswith(photo["id"] + ".png"))
        with open(photo["file_path"], "rb") as f:
            self.assertEqual(f.read(), png)

        unpadded = base64.b64encode(png[:-1]).decode().rstrip("=")
        self.assertNotEqual(unpadded, base64.b64encode(png[:-1]).decode())
        for bad in (unpadded, data[:8] + " " + data[8:], "data:image/png;base64," + data, data + "\n"):
            self.assertEqual(k.err("upload_photo", {"request": {"original_name": "a.png", "data": bad, "format": "png"}}),
                             "Failed to upload photo: Invalid image data")
        self.assertTrue(k.err("upload_photo", {"request": {"original_name": "a.png", "data": "", "format": "png"}})
                        .startswith("Failed to upload photo: Image processing error: "))
        self.assertEqual(k.err("upload_photo", {"request": {"original_name": "a.png", "format": "png"}}),
                         "invalid args `request` for command `upload_photo`: missing field `data`")
        self.assertEqual(k.err("upload_photo", {"request": ["a.png", data]}),
                         "invalid args `request` for command `upload_photo`: "
                         "invalid length 2, expected struct PhotoUploadRequest with 3 elements")
        self.assertEqual(sql(self.db, "SELECT COUNT(*) FROM photos"), [["1"]])

    def test_commands_need_the_database(self):
        k = self.start()
        for cmd, args in DATABASE_CALLS:
            self.assertEqual(k.err(cmd, args), NOT_MANAGED.format(cmd))


class BatchImport(PhotoLibraryTestCase):
    def test_batch_keeps_order_and_skips_unreadable_files(self):
        a, b, missing = self.path("a.jpg"), self.path("b.png"), self.path("missing.jpg")
        make_image(a, 64, 48, orientation=6)
        make_image(b, 32, 32)
        k = self.started()
        self.assertEqual(k.ok("import_photos_batch", {"filePaths": []}), [])
        photos = k.ok("import_photos_batch", {"filePaths": [a, missing, b]})
        self.assertEqual([(p["original_name"], p["format"], p["width"], p["height"]) for p in photos],
                         [("a.jpg", "jpg", 48, 64), ("b.png", "png", 32, 32)])
        self.assertEqual(k.lines()[1], [f"Warning: Failed to process photo: Failed to read file {missing}: {ENOENT}"])
        self.assertEqual(sql(self.db, "SELECT COUNT(*), COUNT(DISTINCT upload_time) FROM photos"), [["2", "1"]])
        self.assertEqual(len({p["upload_time"] for p in photos}), 1)
        self.assertEqual(k.err("import_photos_batch", {"filePaths": [a, 5]}),
                         "invalid args `filePaths` for command `import_photos_batch`: "
                         "invalid type: integer `5`, expected a string")


FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "photo_db", "data")


def long_bmp(width):
    """The header of a 24-bit BMP one pixel high, and a little of its pixel data."""
    row = (width * 3 + 3) // 4 * 4
    return (b"BM" + struct.pack("<IHHI", 54 + row, 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, width, 1, 1, 24, 0, row, 2835, 2835, 0, 0) + bytes(100))


class DamagedPhotos(PhotoLibraryTestCase):
    # Damaged files, most with a header that decodes and pixel data that does not:
    # (name, fixture, byte flipped or None for a cut in half, a part of the decoders'
    # text). libwebp does not report damaged pixel data reliably, so the WebP file is
    # damaged in its header.
    CASES = [("a.png", "rgb8.png", 57, "vipspng: libpng read error"),
             ("b.webp", "lossless.webp", 19, "webp: unable to parse image"),
             ("c.tif", "rgb.tif", 139, "LZWDecode: Not enough data"),
             ("d.gif", "still.gif", 141, "Invalid frame data"),
             ("e.bmp", "rgb24.bmp", None, "pixel data is truncated"),
             ("f.bmp", None, None, "a side longer than 10000000 pixels cannot be decoded")]

    def damaged(self):
        out = []
        for name, fixture, at, text in self.CASES:
            if fixture is None:
                data = long_bmp(10_000_001)
            else:
                with open(os.path.join(FIXTURES, fixture), "rb") as f:
                    data = bytearray(f.read())
                if at is None:
                    data = data[:len(data) // 2]
                else:
                    data[at] ^= 0xFF
            path = self.path(name)
            with open(path, "wb") as f:
                f.write(data)
            out.append((path, bytes(data), text))
        return out

    def line(self, k, prefix):
        """The standard error line that begins with prefix (it may come a moment after the answer)."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            found = [line for line in k.lines()[1] if line.startswith(prefix)]
            if found:
                return found[-1]
            time.sleep(0.05)
        self.fail(f"no line {prefix!r} in {k.lines()[1]}")

    def test_every_road_answers_the_decoding_failure_and_keeps_no_file(self):
        good = self.path("good.png")
        make_image(good, 20, 10)
        k = self.started()
        for path, data, text in self.damaged():
            name = os.path.basename(path)
            answer = k.err("import_photo_from_path", {"filePath": path, "removeSource": True})
            self.assertTrue(answer.startswith("Failed to import photo: Image processing error: "), answer)
            self.assertIn(text, answer)
            self.assertTrue(os.path.exists(path))
            answer = k.err("upload_photo", {"request": {"original_name": name, "data": base64.b64encode(data).decode(),
                                                        "format": name.split(".")[1]}})
            self.assertTrue(answer.startswith("Failed to upload photo: Image processing error: "), answer)
            self.assertIn(text, answer)
            self.assertEqual(os.listdir(self.photos), [], name)

            photos = k.ok("import_photos_batch", {"filePaths": [path, good]})
            self.assertEqual([p["original_name"] for p in photos], ["good.png"])
            self.assertIn(text, self.line(k, f"Warning: Failed to process photo: Failed to decode image {path}: "))
            self.assertEqual(sorted(os.listdir(self.photos)),
                             sorted([os.path.basename(photos[0]["file_path"]), "thum_" + photos[0]["id"] + ".jpg"]))

            # A stored photo whose pixels turn out damaged: the large preview's decoding text.
            with open(photos[0]["file_path"], "wb") as f:
                f.write(data)
            answer = k.err("get_large_thumbnail", {"photoId": photos[0]["id"]})
            self.assertTrue(answer.startswith("Failed to get large thumbnail: Failed to decode original image: "),
                            answer)
            self.assertIn(text, answer)
            self.assertIsNone(k.ok("delete_photo", {"photoId": photos[0]["id"]}))
            self.assertEqual(os.listdir(self.photos), [], name)
        self.assertEqual(sql(self.db, "SELECT COUNT(*) FROM photos"), [["0"]])


class LargeThumbnail(PhotoLibraryTestCase):
    def test_preview_is_made_reused_and_pruned(self):
        source = self.path("big.jpg")
        make_image(source, 6000, 4000, orientation=6)
        k = self.started()
        photo = k.ok("import_photo_from_path", {"filePath": source})
        for i in range(30):
            old = os.path.join(self.photos, f"large_thum_old{i:02}.jpg")
            with open(old, "wb") as f:
                f.write(b"\xff\xd8")
            os.utime(old, (1_000_000 + i, 1_000_000 + i))

        path = k.ok("get_large_thumbnail", {"photoId": photo["id"]})
        self.assertEqual(path, os.path.join(self.photos, f"large_thum_{photo['id']}.jpg"))
        self.assertEqual(jpeg_size(path), (1000, 1500))
        previews = sorted(n for n in os.listdir(self.photos) if n.startswith("large_thum_"))
        self.assertEqual(len(previews), 30)
        self.assertNotIn("large_thum_old00.jpg", previews)
        self.assertFalse([n for n in os.listdir(self.photos) if n.endswith(".tmp")])

        # Reuse: the same bytes, a new last-write time.
        with open(path, "rb") as f:
            before = f.read()
        os.utime(path, (2_000_000, 2_000_000))
        self.assertEqual(k.ok("get_large_thumbnail", {"photoId": photo["id"], "force": False}), path)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertGreater(os.stat(path).st_mtime, time.time() - 600)
        self.assertEqual(k.ok("get_large_thumbnail", {"photoId": photo["id"], "force": True}), path)
        self.assertEqual(k.err("get_large_thumbnail", {"photoId": photo["id"].upper()}),
                         "Failed to get large thumbnail: Database error: Query returned no rows")


class LibraryCommands(PhotoLibraryTestCase):
    def imported(self, k, names):
        photos = []
        for name in names:
            make_image(self.path(name), 16, 16)
            photos.append(k.ok("import_photo_from_path", {"filePath": self.path(name)}))
        return photos

    def test_listing_records_and_deletion(self):
        k = self.started()
        self.assertEqual(k.ok("get_all_photos"), {"photos": [], "total_count": 0, "total_size": 0})
        a, b, c = self.imported(k, ["a.jpg", "b.jpg", "c.jpg"])
        listing = k.ok("get_all_photos")
        self.assertEqual([p["id"] for p in listing["photos"]], [c["id"], b["id"], a["id"]])
        self.assertEqual((listing["total_count"], listing["total_size"]), (3, a["file_size"] * 3))

        self.assertIsNone(k.ok("record_photo_selection", {"photoId": a["id"]}))
        self.assertIsNone(k.ok("record_photo_selection", {"photoId": "nobody"}))
        self.assertIsNone(k.ok("record_print_operation", {"request": {"photo_id": a["id"], "score": 5}}))
        self.assertIsNone(k.ok("record_print_operation", {"request": {"photo_id": a["id"], "score": None}}))
        self.assertEqual(sql(self.db, f"SELECT print_count, print_score, last_print_time IS NOT NULL, "
                                      f"last_selected_time IS NOT NULL FROM photos WHERE id = '{a['id']}'"),
                         [["2", "5", "1", "1"]])
        for score, problem in ((4.5, "invalid type: floating point `4.5`, expected i32"),
                               (2147483648, "invalid value: integer `2147483648`, expected i32"),
                               ("5", "invalid type: string \"5\", expected i32")):
            self.assertEqual(k.err("record_print_operation", {"request": {"photo_id": a["id"], "score": score}}),
                             f"invalid args `request` for command `record_print_operation`: {problem}")
        self.assertEqual(k.err("record_print_operation", {"request": {"score": 1}}),
                         "invalid args `request` for command `record_print_operation`: missing field `photo_id`")

        # Diagnostics over the photos: a thumbnail removed by hand.
        os.remove(b["thumbnail_path"])
        report = k.ok("debug_photo_paths")
        self.assertEqual(report[1], f"Photo: b.jpg, thumbnail: {b['thumbnail_path']} (exists: false), "
                                    f"file: {b['file_path']} (exists: true)")
        self.assertEqual(len(report), 3)

        self.assertEqual(k.err("delete_photo", {"photoId": "nobody"}),
                         "Failed to delete photo: Database error: Query returned no rows")
        self.assertIsNone(k.ok("delete_photo", {"photoId": c["id"]}))
        self.assertFalse(os.path.exists(c["file_path"]) or os.path.exists(c["thumbnail_path"]))

        # delete_all_photos counts the stored files it deleted.
        k.ok("get_large_thumbnail", {"photoId": a["id"]})
        os.remove(a["file_path"])
        err_before = len(k.lines()[1])
        self.assertEqual(k.ok("delete_all_photos"), 1)
        warnings = k.lines()[1][err_before:]
        # Newest upload first: b, then a.
        self.assertEqual(warnings, [f"Warning: Failed to delete thumbnail {b['thumbnail_path']}: {ENOENT}",
                                    f"Warning: Failed to delete file {a['file_path']}: {ENOENT}"])
        self.assertEqual(sql(self.db, "SELECT COUNT(*) FROM photos"), [["0"]])
        self.assertEqual(os.listdir(self.photos), [])


class FileCommands(PhotoLibraryTestCase):
    def test_read_file_as_base64(self):
        k = self.start()
        data = make_image(self.path("a.jpg"), 20, 10)
        expected = subprocess.run(["base64", "-w0", self.path("a.jpg")], check=True, capture_output=True, text=True).stdout
        self.assertEqual(k.ok("read_file_as_base64", {"filePath": self.path("a.jpg")}), expected)
        self.assertEqual(base64.b64decode(expected), data)
        for content, answer in ((b"", ""), (b"abcd", "YWJjZA==")):
            with open(self.path("small"), "wb") as f:
                f.write(content)
            self.assertEqual(k.ok("read_file_as_base64", {"filePath": self.path("small")}), answer)
        missing = self.path("missing.bin")
        self.assertEqual(k.err("read_file_as_base64", {"filePath": missing}), f"Failed to read file {missing}: {ENOENT}")
        self.assertEqual(k.err("read_file_as_base64", {"filePath": self.src}),
                         f"Failed to read file {self.src}: Is a directory (os error 21)")
        # A NUL never cuts the path short to name another file.
        cut = self.path("a.jpg") + "\0.txt"
        self.assertEqual(k.err("read_file_as_base64", {"filePath": cut}),
                         f"Failed to read file {cut}: Invalid argument (os error 22)")
        self.assertFalse(k.ok("get_file_metadata", {"filePath": cut})["exists"])

    def test_read_image_as_png_base64(self):
        k = self.start()
        tif = self.path("turned.tif")
        subprocess.run(["convert", "-size", "40x30", "xc:white", "-fill", "red", "-draw", "rectangle 0,0 19,14",
                        "-fill", "blue", "-draw", "rectangle 20,15 39,29", "-strip", "-orient", "RightTop",
                        "-compress", "lzw", "tiff:" + tif], check=True)
        png = self.path("answer.png")
        with open(png, "wb") as f:
            f.write(base64.b64decode(k.ok("read_image_as_png_base64", {"filePath": tif}), validate=True))
        # Upright (the TIFF's orientation applied), full size, every pixel as stored.
        self.assertEqual(subprocess.run(["identify", "-format", "%m %w %h", png], check=True, capture_output=True,
                                        text=True).stdout, "PNG 30 40")
        upright = self.path("upright.png")
        subprocess.run(["convert", tif, "-auto-orient", "png24:" + upright], check=True)
        diff = subprocess.run(["compare", "-metric", "AE", upright, png, "null:"], capture_output=True, text=True)
        self.assertEqual(diff.stderr.strip(), "0")

        missing = self.path("missing.tif")
        self.assertEqual(k.err("read_image_as_png_base64", {"filePath": missing}),
                         f"Failed to read file {missing}: {ENOENT}")
        not_image = self.path("note.tif")
        with open(not_image, "wb") as f:
            f.write(b"II*\0 not really a TIFF")
        self.assertTrue(k.err("read_image_as_png_base64", {"filePath": not_image}).startswith(
            f"Failed to convert image {not_image}: "))

    def test_get_file_metadata(self):
        k = self.start()
        path = self.path("f.bin")
        with open(path, "wb") as f:
            f.write(b"x" * 5000)
        os.utime(path, ns=(1_234_500_000, 1_234_500_000))
        answer = k.ok("get_file_metadata", {"filePath": path})
        self.assertEqual(list(answer.items()), [("modified_time_ms", 1234), ("size_bytes", 5000), ("exists", True)])
        os.utime(path, ns=(-5_000_000_000, -5_000_000_000))
        self.assertEqual(k.ok("get_file_metadata", {"filePath": path})["modified_time_ms"], 0)
        self.assertEqual(list(k.ok("get_file_metadata", {"filePath": self.path("missing")}).items()),
                         [("modified_time_ms", 0), ("size_bytes", 0), ("exists", False)])
        self.assertTrue(k.ok("get_file_metadata", {"filePath": self.src})["exists"])

    def test_check_thumbnail_file(self):
        k = self.started()
        path = self.path("t.jpg")
        with open(path, "wb") as f:
            f.write(b"x" * 5000)
        missing = self.path("missing.jpg")
        self.assertIs(k.ok("check_thumbnail_file", {"thumbnailPath": path}), True)
        self.assertIs(k.ok("check_thumbnail_file", {"thumbnailPath": missing}), False)
        self.assertEqual(k.lines()[0][-2:], [
            f"Thumbnail check - path: {path}, exists: true, metadata: size: 5000 bytes",
            f"Thumbnail check - path: {missing}, exists: false, metadata: file does not exist"])

    def test_select_photo_files(self):
        script = os.path.join(self.home.root, "dialogs.txt")
        with open(script, "w") as f:
            f.write(json.dumps(["/pics/a b.JPG", "/pics/c.png"]) + "\n" + "null\n" + json.dumps({"error": "no display"}) + "\n")
        k = self.start("--dialogs", script)
        self.assertEqual(k.ok("select_photo_files"), ["/pics/a b.JPG", "/pics/c.png"])
        self.assertEqual(k.ok("select_photo_files"), [])
        self.assertEqual(k.err("select_photo_files"), "Failed to open file dialog: no display")
        with open(script + ".log") as f:
            requests = [json.loads(line) for line in f]
        self.assertEqual(requests[0], {"title": "", "filters": [
            {"name": "Images", "extensions": ["jpg", "jpeg", "png", "bmp", "gif", "webp", "tif", "tiff"]}],
            "multiple": True})
        self.assertEqual(len(requests), 3)


class RacingCommands(PhotoLibraryTestCase):
    """Commands sent together (korvale-cmd --concurrent) race through the dispatcher."""

    def together(self, k, requests, timeout=120):
        """Sends every (command, arguments) at once; the answers in the order of the requests."""
        for i, (cmd, args) in enumerate(requests):
            k.proc.stdin.write(json.dumps({"cmd": cmd, "args": args, "id": i}) + "\n")
        k.proc.stdin.flush()
        answers = {}
        for _ in requests:
            answer = k.answers.get(timeout=timeout)
            answers[answer.pop("id")] = answer
        return [answers[i] for i in range(len(requests))]

    def assert_library_consistent(self):
        """Every row's files exist, every stored file belongs to a row, and no temporary file is left."""
        rows = sql(self.db, "SELECT id, file_path, thumbnail_path FROM photos")
        wanted = set()
        for photo_id, file_path, thumbnail_path in rows:
            self.assertTrue(os.path.isfile(file_path), file_path)
            self.assertTrue(os.path.isfile(thumbnail_path), thumbnail_path)
            wanted |= {os.path.basename(file_path), os.path.basename(thumbnail_path), f"large_thum_{photo_id}.jpg"}
        stored = set(os.listdir(self.photos))
        self.assertEqual(stored - wanted, set(), "files without a row")
        return rows

    def test_previews_of_one_photo_asked_at_once(self):
        make_image(self.path("big.jpg"), 3000, 2000)
        k = self.started("--concurrent")
        photo = k.ok("import_photo_from_path", {"filePath": self.path("big.jpg")})
        path = os.path.join(self.photos, f"large_thum_{photo['id']}.jpg")
        answers = self.together(k, [("get_large_thumbnail", {"photoId": photo["id"], "force": i % 2 == 1})
                                    for i in range(6)])
        self.assertEqual(answers, [{"ok": path}] * 6)
        self.assertEqual(jpeg_size(path), (1500, 1000))
        subprocess.run(["djpeg", "-outfile", os.devnull, path], check=True)  # whole and readable
        self.assertEqual(len(self.assert_library_consistent()), 1)
        self.assertEqual(sorted(os.listdir(self.photos)),
                         sorted(os.path.basename(p) for p in (photo["file_path"], photo["thumbnail_path"], path)))

    def test_imports_while_everything_is_deleted(self):
        for i in range(8):
            make_image(self.path(f"old{i}.jpg"), 64, 48)
        for i in range(4):
            make_image(self.path(f"new{i}.jpg"), 64, 48)
        k = self.started("--concurrent")
        old = k.ok("import_photos_batch", {"filePaths": [self.path(f"old{i}.jpg") for i in range(8)]})
        self.assertEqual(len(old), 8)
        answers = self.together(k, [
            ("import_photos_batch", {"filePaths": [self.path("new0.jpg"), self.path("new1.jpg")]}),
            ("delete_all_photos", None),
            ("import_photo_from_path", {"filePath": self.path("new2.jpg")}),
            ("upload_photo", {"request": {"original_name": "new3.jpg", "format": "jpg",
                                          "data": base64.b64encode(open(self.path("new3.jpg"), "rb").read()).decode()}}),
        ])
        for answer in answers:
            self.assertIn("ok", answer)
        rows = self.assert_library_consistent()
        ids = {r[0] for r in rows}
        old_ids = {p["id"] for p in old}
        self.assertEqual(ids & old_ids, set(), "the old photos are gone")
        new_ids = {p["id"] for p in answers[0]["ok"]} | {answers[2]["ok"]["id"], answers[3]["ok"]["id"]}
        # Each new photo was stored either before the deletion (and went with it) or after it (and stays).
        self.assertLessEqual(ids, new_ids)
        self.assertEqual(answers[1]["ok"], 8 + len(new_ids - ids))
