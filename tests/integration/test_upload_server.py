"""The phone upload server through korvale-cmd, driven with curl.

Every test runs korvale-cmd and curl inside a network namespace of its own
(see netns.py), so the fixed port 9181 is free and nothing reaches the host's
network. The access token is read back from the QR code, as a phone would.
"""
import base64
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

import netns
from kvtest import KorvaleTestCase, needs

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PAGE = os.path.join(ROOT, "src", "http_server", "page", "upload_page.html")
UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
NO_ADDRESS = "Could not determine this computer's network address. Make sure it is connected to Wi-Fi or LAN."
LIMIT = 62_914_560


def read_png(data):
    """(width, height, bit depth, colour type, interlace, rows of pixel bytes) of an 8-bit grey PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    raw = zlib.decompress(idat)
    rows, prev, stride = [], bytearray(width), width + 1
    for y in range(height):
        kind, line = raw[y * stride], bytearray(raw[y * stride + 1:(y + 1) * stride])
        for x in range(width):
            a = line[x - 1] if x else 0
            b = prev[x]
            c = prev[x - 1] if x else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, depth, colour, interlace, rows


@needs(netns.available())
class UploadServer(KorvaleTestCase):
    def setUp(self):
        super().setUp()
        self.ns = netns.NetNs()
        self.addCleanup(self.ns.close)
        self.upload_dir = os.path.join(self.home.data_dir, "upload")
        self.work = tempfile.mkdtemp(prefix="kv-upload-test-")
        self.addCleanup(shutil.rmtree, self.work, True)

    # --- helpers -------------------------------------------------------------

    def start_cmd(self, ns=None, prefix=None):
        return self.start(prefix=prefix or (ns or self.ns).prefix)

    def qr_text(self, k):
        url = k.ok("get_server_qr_code")
        self.assertTrue(url.startswith("data:image/png;base64,"), url[:40])
        png = base64.b64decode(url.split(",", 1)[1], validate=True)
        path = os.path.join(self.work, "qr.png")
        with open(path, "wb") as f:
            f.write(png)
        out = subprocess.run(["zbarimg", "-q", "--raw", path], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout.strip(), png

    def token_of(self, k, port=9181):
        text, _ = self.qr_text(k)
        m = re.fullmatch(rf"http://192\.0\.2\.10:{port}/\?t=([A-Za-z0-9_-]{{22}})", text)
        self.assertIsNotNone(m, text)
        return m.group(1)

    def curl(self, *args, port=9181, path="/", ns=None):
        """(status, headers as a dict of lists, body bytes) of one curl call inside the namespace."""
        head = os.path.join(self.work, "head")
        body = os.path.join(self.work, "body")
        for p in (head, body):
            if os.path.exists(p):
                os.remove(p)
        out = (ns or self.ns).run(["curl", "-sS", "-D", head, "-o", body, *args, f"http://127.0.0.1:{port}{path}"],
                                  text=True)
        if out.returncode != 0:
            return None, {}, out.stderr
        headers = {}
        with open(head, encoding="latin-1", newline="") as f:
            blocks = f.read().strip().split("\r\n\r\n")
        lines = blocks[-1].split("\r\n")  # the last answer (after any 100 Continue)
        status = int(lines[0].split()[1])
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.setdefault(name.strip().lower(), []).append(value.strip())
        with open(body, "rb") as f:
            data = f.read()
        return status, headers, data

    def photo(self, size, name="photo.jpg", seed=1):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write((bytes(range(256)) * (size // 256 + 1))[seed:seed + size] if size < 1 << 20 else os.urandom(size))
        return path

    def upload(self, token, *files, port=9181):
        args = []
        for f in files:
            args += ["-F", f"file=@{f}"]
        return self.curl(*args, port=port, path=f"/upload?t={token}")

    def drain_events(self, k):
        """Every event sent so far. The server sends a request's events before its answer, and korvale-cmd
        prints an answer after the events sent before the command, so once it has answered all are here."""
        k.ok("get_current_platform")
        events = []
        while not k.events.empty():
            events.append(k.events.get())
        return events

    def wait_for_line(self, k, text, stream=0, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if any(text in line for line in k.lines()[stream]):
                return True
            time.sleep(0.05)
        return False

    # --- tests ---------------------------------------------------------------

    def test_routes_on_the_usual_port(self):
        k = self.start_cmd()
        self.assertEqual(k.ok("start_http_server", {"port": 9181}), "http://localhost:9181")
        self.assertTrue(self.wait_for_line(k, "HTTP server listening on http://0.0.0.0:9181"))
        status, headers, body = self.curl()
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], ["text/html; charset=utf-8"])
        with open(PAGE, "rb") as f:
            self.assertEqual(body, f.read())
        status, headers, body = self.curl("-X", "POST")
        self.assertEqual((status, headers.get("allow"), body), (405, ["GET,HEAD"], b""))
        status, headers, body = self.curl(path="/upload/")
        self.assertEqual((status, body), (404, b""))
        self.assertEqual(headers["access-control-allow-origin"], ["*"])
        for path in ("/upload", "/anything/else"):
            status, headers, body = self.curl("-X", "OPTIONS", "-H", "Origin: http://phone", path=path)
            self.assertEqual(status, 200, path)
            for name in ("access-control-allow-origin", "access-control-allow-methods", "access-control-allow-headers"):
                self.assertEqual(headers[name], ["*"], (path, name))
        status, headers, body = self.curl(path="/icon.png")
        self.assertEqual((status, headers["content-type"], body[:8]), (200, ["image/png"], b"\x89PNG\r\n\x1a\n"))
        self.assertEqual(headers["cache-control"], ["public, max-age=86400"])

    def test_curl_upload_lands_and_is_announced(self):
        k = self.start_cmd()
        k.ok("start_http_server", {"port": 9181})
        token = self.token_of(k)
        photo = self.photo(150_000)

        status, headers, body = self.upload("wrong-token", photo)
        self.assertEqual((status, body), (403, b""))
        status, headers, body = self.curl("-F", f"file=@{photo}", path="/upload")
        self.assertEqual(status, 403)
        self.assertEqual(self.drain_events(k), [])

        status, headers, body = self.upload(token, photo)
        self.assertEqual(status, 200, body)
        self.assertEqual(headers["content-type"], ["application/json"])
        answer = json.loads(body)
        self.assertEqual(list(answer), ["file_count", "files", "message", "success"])
        self.assertEqual((answer["file_count"], answer["message"], answer["success"]),
                         (1, "Successfully uploaded 1 file(s)", True))
        saved = answer["files"][0]
        self.assertEqual(list(saved), ["file_path", "filename", "id", "upload_time"])
        self.assertRegex(saved["id"], UUID)
        self.assertEqual(saved["file_path"], os.path.join(self.upload_dir, saved["id"] + ".jpg"))
        self.assertRegex(saved["upload_time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?Z$")
        with open(photo, "rb") as a, open(saved["file_path"], "rb") as b:
            self.assertEqual(a.read(), b.read())

        events = self.drain_events(k)
        self.assertEqual([e["event"] for e in events], ["file-upload-started", "file-uploaded"])
        started, uploaded = events[0]["payload"], events[1]["payload"]
        self.assertEqual(list(started), ["file_id", "file_path", "filename", "start_time"])
        self.assertEqual(list(uploaded), ["file_id", "file_path", "filename", "upload_time"])
        self.assertEqual(started["file_id"], saved["id"])
        self.assertEqual(uploaded["file_id"], saved["id"])
        self.assertEqual(uploaded["file_path"], saved["file_path"])
        self.assertEqual(uploaded["filename"], "photo.jpg")

        listed = k.ok("get_uploaded_files")
        self.assertEqual(listed, [{"id": saved["id"], "filename": "photo.jpg", "file_path": saved["file_path"],
                                   "upload_time": saved["upload_time"]}])
        self.assertEqual(list(listed[0]), ["id", "filename", "file_path", "upload_time"])
        out, err = k.lines()
        expected = ["Starting file upload processing...", "Processing multipart field: file",
                    f"Processing file: photo.jpg (ID: {saved['id']})", f"Saving file to: {saved['file_path']}",
                    "Read 150000 bytes from file: photo.jpg", "Successfully saved file: photo.jpg (150000 bytes)",
                    f"Added file {saved['id']} to uploaded files registry",
                    "Finished processing multipart fields. Total files: 1"]
        self.assertEqual([line for line in out if line in expected], expected)
        status, _, body = self.curl(path=f"/api/uploaded-files?t={token}")
        self.assertEqual((status, json.loads(body)), (200, listed))

    def test_size_limit_content_type_and_stored_names(self):
        k = self.start_cmd()
        k.ok("start_http_server", {"port": 9181})
        token = self.token_of(k)

        exact = self.photo(LIMIT, "exact.jpg")
        status, _, body = self.upload(token, exact)
        self.assertEqual(status, 200, body)
        self.assertEqual(os.path.getsize(json.loads(body)["files"][0]["file_path"]), LIMIT)
        self.drain_events(k)

        over = self.photo(LIMIT + 1, "over.jpg")
        status, _, body = self.upload(token, over)
        self.assertEqual((status, body), (413, b""))
        self.assertEqual(len(os.listdir(self.upload_dir)), 1, "nothing of the refused file is left")
        events = self.drain_events(k)
        self.assertEqual([e["event"] for e in events], ["file-upload-started"])
        self.assertTrue(self.wait_for_line(k, f"File too large: {LIMIT + 1} bytes (max: 62914560)", stream=1))

        status, headers, body = self.curl("-H", "Content-Type: text/plain", "--data-binary", "file=x",
                                          path=f"/upload?t={token}")
        self.assertEqual((status, body), (400, b"Invalid `boundary` for `multipart/form-data` request"))
        self.assertEqual(headers["content-type"], ["text/plain; charset=utf-8"])
        self.assertEqual(self.drain_events(k), [])

        small = self.photo(1000, "small.bin")
        for sent, ext in (("../../x.png", "png"), ("a\\b.TIFF", "tiff"), ("photo.png.exe", "jpg"), ("IMG_0001", "jpg")):
            status, _, body = self.curl("-F", f'file=@{small};filename="{sent}"', path=f"/upload?t={token}")
            self.assertEqual(status, 200, (sent, body))
            saved = json.loads(body)["files"][0]
            self.assertEqual(saved["file_path"], os.path.join(self.upload_dir, f"{saved['id']}.{ext}"), sent)
            self.assertTrue(os.path.isfile(saved["file_path"]), sent)
            self.assertTrue(saved["filename"].endswith(sent.replace("../../", "").split("\\")[-1]), saved["filename"])
        for entry in os.listdir(self.upload_dir):
            self.assertRegex(entry, rf"^{UUID}\.(jpg|png|tiff)$")
        self.assertEqual(os.listdir(self.home.data_dir), ["upload"], "nothing is written beside the upload folder")

    def test_starts_keep_or_replace_the_server(self):
        k = self.start_cmd()
        self.assertEqual(k.err("get_uploaded_files"), "HTTP server not started")
        self.assertIsNone(k.ok("stop_http_server"))
        self.assertEqual(k.ok("start_http_server", {"port": 9181}), "http://localhost:9181")
        token = self.token_of(k)
        self.assertEqual(self.upload(token, self.photo(500))[0], 200)
        left = os.path.join(self.upload_dir, "left-over.jpg")
        os.makedirs(os.path.join(self.upload_dir, "sub"))
        for p in (left, os.path.join(self.upload_dir, "sub", "kept.jpg")):
            with open(p, "w") as f:
                f.write("x")

        # The same port changes nothing: same server, same token, same registry, folder untouched.
        self.assertEqual(k.ok("start_http_server", {"port": 9181}), "http://localhost:9181")
        self.assertTrue(os.path.exists(left))
        self.assertEqual(len(k.ok("get_uploaded_files")), 1)
        self.assertEqual(self.token_of(k), token)
        self.assertEqual(sum("HTTP server listening" in line for line in k.lines()[0]), 1)

        # Another port stops the old server and empties the folder of its files.
        self.assertEqual(k.ok("start_http_server", {"port": 9182}), "http://localhost:9182")
        self.assertFalse(os.path.exists(left))
        self.assertTrue(os.path.exists(os.path.join(self.upload_dir, "sub", "kept.jpg")))
        self.assertEqual(k.ok("get_uploaded_files"), [])
        self.assertTrue(self.wait_for_line(k, "HTTP server stopped"))
        self.assertIsNone(self.curl(port=9181)[0], "the old port no longer answers")
        new_token = self.token_of(k, 9182)
        self.assertNotEqual(new_token, token)
        self.assertEqual(self.curl(port=9182, path=f"/api/uploaded-files?t={token}")[0], 403)

        # A port that another program listens on: the bind text, and no server at all.
        holder = self.ns.popen(["python3", "-c", "import socket,sys,time\n"
                                "s=socket.socket(); s.bind(('127.0.0.1',9183)); s.listen()\n"
                                "print('ready', flush=True); time.sleep(60)"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline().strip(), "ready")
        self.assertEqual(k.err("start_http_server", {"port": 9183}),
                         "Failed to bind port 9183: Address already in use (os error 98)")
        self.assertEqual(k.err("get_uploaded_files"), "HTTP server not started")
        self.assertEqual(k.err("get_server_qr_code"), "HTTP server not started")
        self.assertTrue(self.wait_for_line(k, "HTTP server stopped"))
        deadline = time.time() + 10
        while self.curl(port=9182)[0] is not None and time.time() < deadline:
            time.sleep(0.05)
        self.assertIsNone(self.curl(port=9182)[0], "the replaced server is gone too")

    def test_stop_then_restart_on_the_same_port(self):
        k = self.start_cmd()
        k.ok("start_http_server", {"port": 9181})
        # The server closes this connection itself, which leaves it in TIME_WAIT.
        self.assertEqual(self.curl("-H", "Connection: close")[0], 200)
        self.assertIsNone(k.ok("stop_http_server"))
        self.assertEqual(k.err("get_uploaded_files"), "HTTP server not started")
        self.assertEqual(k.err("get_server_qr_code"), "HTTP server not started")
        self.assertTrue(self.wait_for_line(k, "HTTP server stopped"))
        self.assertIsNone(self.curl()[0])
        self.assertEqual(k.ok("start_http_server", {"port": 9181}), "http://localhost:9181")
        self.assertEqual(self.curl()[0], 200)
        self.assertEqual(k.ok("get_uploaded_files"), [])

    def test_port_zero_serves_and_shows_the_port_bound(self):
        k = self.start_cmd()
        answer = k.ok("start_http_server", {"port": 0})
        m = re.fullmatch(r"http://localhost:(\d+)", answer)
        self.assertIsNotNone(m, answer)
        port = int(m.group(1))
        self.assertNotEqual(port, 0)
        self.assertTrue(self.wait_for_line(k, f"HTTP server listening on http://0.0.0.0:{port}"))
        self.assertEqual(self.curl(port=port)[0], 200)
        token = self.token_of(k, port)
        self.assertEqual(self.upload(token, self.photo(100), port=port)[0], 200)
        self.assertEqual(k.ok("start_http_server", {"port": port}), answer, "the bound port is the server's port")

    def test_qr_code_image(self):
        k = self.start_cmd()
        self.assertEqual(k.err("get_server_qr_code"), "HTTP server not started")
        k.ok("start_http_server", {"port": 9181})
        text, png = self.qr_text(k)
        self.assertRegex(text, r"^http://192\.0\.2\.10:9181/\?t=[A-Za-z0-9_-]{22}$")
        width, height, depth, colour, interlace, rows = read_png(png)
        self.assertEqual((depth, colour, interlace), (8, 0, 0))
        self.assertEqual(width, height)
        self.assertEqual(width % 8, 0)
        self.assertLessEqual(width, 37 * 8)
        self.assertEqual({v for row in rows for v in row}, {0, 255})
        self.assertEqual(rows[0][:56], bytes(56), "the finder pattern touches the edge")
        self.assertEqual(rows[0][56:64], b"\xff" * 8)
        self.assertEqual(self.qr_text(k)[1], png, "the same address gives the same image")

    def test_qr_code_without_a_usable_address(self):
        for ns in (netns.NetNs(address=None), netns.NetNs(default_route=False)):
            self.addCleanup(ns.close)
            k = self.start_cmd(ns)
            self.assertEqual(k.ok("start_http_server", {"port": 9181}), "http://localhost:9181")
            self.assertEqual(k.err("get_server_qr_code"), NO_ADDRESS)
            self.assertEqual(self.curl(ns=ns)[0], 200, "the server itself serves")

    def test_unusable_upload_folder(self):
        os.makedirs(self.home.data_dir)
        with open(os.path.join(self.home.data_dir, "upload"), "w") as f:
            f.write("a file where the folder belongs")
        k = self.start_cmd()
        self.assertEqual(k.ok("start_http_server", {"port": 9181}), "http://localhost:9181")
        self.assertTrue(self.wait_for_line(k, "Failed to create upload directory: ", stream=1))
        token = self.token_of(k)
        status, _, body = self.upload(token, self.photo(2000))
        self.assertEqual((status, body), (500, b""))
        self.assertTrue(self.wait_for_line(k, f"Failed to create upload directory {self.upload_dir}: ", stream=1))
        self.assertEqual([e["event"] for e in self.drain_events(k)], ["file-upload-started"])
        self.assertEqual(k.ok("get_uploaded_files"), [])

    def test_an_upload_folder_on_another_file_system(self):
        # The upload folder is a link to a folder on a tmpfs; the data folder is not.
        os.makedirs(self.home.data_dir, exist_ok=True)
        if not os.path.isdir("/dev/shm") or os.stat("/dev/shm").st_dev == os.stat(self.home.data_dir).st_dev:
            self.skipTest("no second file system: /dev/shm is missing or on the data folder's")
        elsewhere = tempfile.mkdtemp(prefix="kv-upload-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        os.symlink(elsewhere, self.upload_dir)
        k = self.start_cmd()
        k.ok("start_http_server", {"port": 9181})
        token = self.token_of(k)
        for size in (3, 10 << 20):
            photo = self.photo(size, f"p{size}.jpg")
            status, _, body = self.upload(token, photo)
            self.assertEqual(status, 200, (size, body))
            saved = json.loads(body)["files"][0]["file_path"]
            self.assertEqual(os.path.dirname(saved), self.upload_dir)
            with open(photo, "rb") as a, open(saved, "rb") as b:
                self.assertTrue(a.read() == b.read(), size)
        self.assertEqual(len(os.listdir(elsewhere)), 2, "the two files and nothing else")

    @needs(None if shutil.which("unshare") else "unshare (util-linux) is missing")
    def test_a_full_disk_answers_500_and_keeps_no_partial_file(self):
        # The data folder is a 1 MiB tmpfs in a mount namespace of korvale-cmd's own.
        data = self.home.env["XDG_DATA_HOME"]
        wrapper = self.ns.prefix + ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                    f'mount -t tmpfs -o size=1m kvtest "{data}" && exec "$0" "$@"']
        k = self.start_cmd(prefix=wrapper)
        self.assertEqual(k.ok("start_http_server", {"port": 9181}), "http://localhost:9181")
        token = self.token_of(k)
        status, _, body = self.upload(token, self.photo(3 << 20, "big.jpg"))
        self.assertEqual((status, body), (500, b""))
        self.assertTrue(self.wait_for_line(k, ": No space left on device (os error 28)", stream=1))
        self.assertTrue(self.wait_for_line(k, "Error details: kind=StorageFull, raw_os_error=28", stream=1))
        self.assertTrue(any(line.startswith("Failed to save file big.jpg to ") for line in k.lines()[1]))
        # The partial file is gone: the small disk has room again.
        status, _, body = self.upload(token, self.photo(700_000, "fits.jpg"))
        self.assertEqual(status, 200, body)
        self.assertEqual(len(k.ok("get_uploaded_files")), 1)


if __name__ == "__main__":
    unittest.main()
