#!/usr/bin/env python3
"""Print road benchmark (not a test): a 24-megapixel JPEG printed on Letter at 300
and at 600 dpi from the real program's Print panel to a cups-pdf queue of a private
scheduler, timed from Print until the job is queued, split into the page's steps
(read, render, send: the print action's performance measures; render split again
into the renderer's own: decode, pixels, edits, fit, page, encode), the back end's
own print job (korvale-cmd on the same scheduler with a page of the same size), and
so the hand-over (send minus the back-end job); and the page's web process's peak
memory during each print. Then the renderer's own work against the same operations
in native one-thread OpenCV (Debian python3-opencv, run by /usr/bin/python3) on the
same input, as a ratio.

With --slow-queue SECONDS, also prints at 300 dpi to a queue whose back end takes
SECONDS over each job (a printer that is slow to print): Print -> answer in the real
program, and for korvale-cmd the time from the scheduler having the document to
the command's answer, with the job's state at the answer.

Needs root (cups-pdf) and a display:
    flock /tmp/kv-cups.lock xvfb-run -a python3 bench/print_road/bench_print_road.py [--asset-dir DIST] [--slow-queue 40]
"""
import argparse
import base64
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "pylib"))
import benchlib  # noqa: E402
import private_cups  # noqa: E402
import webdriver  # noqa: E402
import kvtest  # noqa: E402
from kvtest import TempHome  # noqa: E402

ROOT = benchlib.ROOT
KORVALE = os.path.join(benchlib.BUILD, "korvale")
KORVALE_CMD = os.path.join(benchlib.BUILD, "tests", "tools", "korvale-cmd")
RECORD_EXIT = os.path.join(ROOT, "tests", "gui", "record_exit.py")

NATIVE = r"""
import sys, time, json
import cv2, numpy as np
cv2.setNumThreads(1)
path, dpi, area_w_mm, area_h_mm = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
px = lambda mm: max(1, int(mm / 25.4 * dpi + 0.5))
t = {}
t0 = time.perf_counter()
data = np.fromfile(path, np.uint8)
img = cv2.imdecode(data, cv2.IMREAD_COLOR)
img = cv2.cvtColor(img, cv2.COLOR_BGR2RGBA)
t['decode'] = time.perf_counter() - t0
t0 = time.perf_counter()
g = max(0.8, 1 - 15 / 100 * 0.4)
lut = np.clip(np.round(np.power(np.arange(256) / 255, g) * 255), 0, 255).astype(np.uint8)
img = cv2.LUT(img, lut)
tw, th = px(area_w_mm), px(area_h_mm)
s = max(tw / img.shape[1], th / img.shape[0])
sw, sh = min(img.shape[1], tw / s), min(img.shape[0], th / s)
x, y = int(img.shape[1] / 2 - sw / 2), int(img.shape[0] / 2 - sh / 2)
window = img[y:y + int(sh), x:x + int(sw)]
# As the renderer: area resampling when reducing, Lanczos when enlarging.
mode = cv2.INTER_AREA if min(tw / window.shape[1], th / window.shape[0]) < 1 else cv2.INTER_LANCZOS4
fit = cv2.resize(window, (tw, th), interpolation=mode)
radius = min(1.6, max(0.5, 0.8 * dpi / 300)); k = max(3, int(3 * radius + 0.5) * 2 + 1)
blur = cv2.GaussianBlur(fit, (k, k), radius, borderType=cv2.BORDER_REPLICATE)
sharp = cv2.addWeighted(fit, 1.6, blur, -0.6, 0)
diff = cv2.cvtColor(cv2.absdiff(fit, blur), cv2.COLOR_RGBA2GRAY)
mask = diff > 3
fit[mask] = sharp[mask]
page = np.full((px(279.4), px(215.9), 4), 255, np.uint8)
oy, ox = (page.shape[0] - th) // 2, (page.shape[1] - tw) // 2
page[oy:oy + th, ox:ox + tw] = fit
t['render'] = time.perf_counter() - t0
t0 = time.perf_counter()
ok, jpeg = cv2.imencode('.jpg', cv2.cvtColor(page, cv2.COLOR_RGBA2BGR), [cv2.IMWRITE_JPEG_QUALITY, 95])
t['encode'] = time.perf_counter() - t0
print(json.dumps(t))
"""

PAGE_JS = r"""
window.__bench = {
  button(text, root) {
    const scope = root ? document.querySelector(root) : document;
    return [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  },
  choose(index, label) {
    document.querySelectorAll('[data-panel="print"] button[aria-haspopup="listbox"]')[index].click();
    const option = [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.trim().startsWith(label));
    option.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
  },
};
"""


def wait_for(predicate, timeout, interval=0.1):
    value = kvtest.wait_for(predicate, timeout, interval)
    if not value:
        raise RuntimeError("timed out")
    return value


def slow_queue_road(s, cups, env, photo, work, queue):
    """Print -> answer on a queue whose back end is slow (PrivateCups.add_slow_queue): in the real program,
    and for korvale-cmd from the document's acceptance (polled on the scheduler) to the answer."""
    printing = lambda: cups.run("lpstat", "-W", "not-completed", "-o", queue).stdout.count(queue + "-")
    r = {}
    try:
        s.execute("window.__bench.choose(0, arguments[0]); window.__bench.choose(1, '8.5\u00d711\" (Letter)');", queue)
        time.sleep(1.5)  # the resolution query
        s.execute("performance.clearMeasures();")
        t0 = time.monotonic()
        s.execute("window.__bench.button('Print', '[data-panel=\"print\"]').click();")
        wait_for(lambda: s.execute("return performance.getEntriesByName('print:send').length;"), 600, 0.05)
        r["total"] = time.monotonic() - t0
        r.update(s.execute("return Object.fromEntries(performance.getEntriesByType('measure')"
                           ".filter((m) => m.name.startsWith('print:')).map((m) => [m.name.slice(6), m.duration / 1000]));"))
        r["printing"] = printing()
        cups.run("cancel", "-a", queue)

        page = os.path.join(work, "slow-page.jpg")
        benchlib.vips("thumbnail", photo, page + "[Q=95]", 2550, "--height", 3300, "--crop", "centre", "--size", "force")
        settings = {"printer_name": queue, "paper_width_mm": 215.9, "paper_height_mm": 279.4, "border_mm": 0,
                    "color_mode": "RGB", "orientation": "Portrait", "fit_mode": "Fill", "brightness": 0,
                    "contrast": 0, "saturation": 0}
        request = json.dumps({"cmd": "print_photo_cross_platform", "args": {
            "imageBase64": base64.b64encode(open(page, "rb").read()).decode(), "settings": settings}})
        p = subprocess.Popen([KORVALE_CMD, "--print", "cups"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             env=dict(env, CUPS_SERVER=cups.socket), text=True)
        answer = {}

        def read_answer():
            for line in p.stdout:
                if line.startswith(('{"ok"', '{"err"')):
                    answer.update(t=time.monotonic(), line=line.strip())

        reader = threading.Thread(target=read_answer)
        reader.start()
        t0 = time.monotonic()
        p.stdin.write(request + "\n")
        p.stdin.close()
        waiting = t0  # the last look at the scheduler that found no job with its document
        while "t" not in answer and p.poll() is None:
            seen = time.monotonic()
            jobs = cups.run("lpstat", "-l", "-W", "not-completed", "-o", queue).stdout
            if queue + "-" not in jobs or "job-incoming" in jobs:
                waiting = seen
        r["cmd_printing"] = printing()
        p.wait()
        reader.join()
        r["cmd"] = answer.get("t", float("nan")) - t0
        # An upper bound, to within one look at the scheduler.
        r["cmd_after_document"] = answer.get("t", float("nan")) - waiting
        r["cmd_answer"] = answer.get("line", "no answer")
    finally:
        cups.run("cancel", "-a", queue)
    return r


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--asset-dir", help="a front-end build instead of the built-in pages")
    parser.add_argument("--slow-queue", type=float, metavar="SECONDS",
                        help="also print to a queue whose back end takes SECONDS over each job")
    args = parser.parse_args()
    reason = private_cups.unavailable()
    if reason:
        sys.exit(f"cannot run: {reason}")

    work = tempfile.mkdtemp(prefix="korvale-bench-road-")
    photo = benchlib.photos_in(os.path.join(tempfile.gettempdir(), "korvale-bench-photos"), 1)[0]  # 6000 x 4000
    queues = {300: f"kvbench300-{os.getpid()}", 600: f"kvbench600-{os.getpid()}"}
    cups = private_cups.PrivateCups(queues[300])
    home = TempHome()
    driver = None
    results = {}
    try:
        cups.run("lpadmin", "-p", queues[600], "-E", "-v", f"cups-pdf:/{queues[600]}", "-P", private_cups.PPD,
                 "-o", "Resolution=600dpi", check=True)
        with open(f"/etc/cups/cups-pdf-{queues[600]}.conf", "w") as f:
            f.write(open(cups.pdf_conf).read())
        slow_queue = f"kvbenchslow-{os.getpid()}"
        if args.slow_queue:  # before the program starts: its page reads the printers once
            cups.add_slow_queue(slow_queue, args.slow_queue)
        home.env.update({"GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory",
                         "CUPS_SERVER": cups.socket, "KORVALE_EXIT_FILE": os.path.join(work, "exit")})
        driver = webdriver.Driver(home.env)
        s = driver.session(sys.executable, [RECORD_EXIT, KORVALE, "--automation"] +
                           (["--asset-dir", args.asset_dir] if args.asset_dir else []))
        for handle in s.window_handles():
            s.switch_to(handle)
            if s.execute("return window.__KORVALE_INTERNALS__ && window.__KORVALE_INTERNALS__.label;") == "main":
                break
        wait_for(lambda: s.execute("return !!document.querySelector('nav');"), 120)
        s.invoke("import_photo_from_path", {"filePath": photo})
        # Reloaded after the script returns; the photo is looked for on the new page only.
        s.execute("window.__beforeReload = true; setTimeout(() => location.reload(), 0);")

        def reloaded_with_photo():
            try:
                return s.execute("return !window.__beforeReload && !!document.querySelector('[data-photo-id]');")
            except webdriver.WebDriverError:  # between the two pages
                return False
        wait_for(reloaded_with_photo, 120)
        s.execute(PAGE_JS)
        s.execute("document.querySelector('[data-photo-id]').click();")
        time.sleep(3)
        s.execute("document.querySelector('nav button[title=\"Print\"]').click();")
        wait_for(lambda: s.execute("return !!document.querySelector('[data-panel=\"print\"]');"), 30)
        # The main page's web process: the largest of the program's.
        with open(os.path.join(work, "exit.pid")) as f:
            web = max(benchlib.web_processes(int(f.read())), key=lambda p: benchlib.status_mib(p, "VmRSS") or 0)
        for dpi, queue in queues.items():
            s.execute("window.__bench.choose(0, arguments[0]); window.__bench.choose(1, '8.5\u00d711\" (Letter)');", queue)
            time.sleep(1.5)  # the resolution query
            s.execute("performance.clearMeasures();")
            before = cups.pdfs()
            with benchlib.PeakMemory(web) as memory:
                t0, cpu0 = time.monotonic(), benchlib.cpu_seconds(web)
                s.execute("window.__bench.button('Print', '[data-panel=\"print\"]').click();")
                wait_for(lambda: s.execute("return performance.getEntriesByName('print:send').length;"), 600, 0.05)
                total, cpu = time.monotonic() - t0, benchlib.cpu_seconds(web) - cpu0
            steps = s.execute("return Object.fromEntries(performance.getEntriesByType('measure')"
                              ".filter((m) => m.name.startsWith('print:')).map((m) => [m.name.slice(6), m.duration / 1000]));")
            cups.wait_for_new_pdf(before, 600)
            results[dpi] = {"total": total, **steps, "rss_before": memory.before, "rss_peak": memory.peak, "cpu": cpu}
        slow = slow_queue_road(s, cups, home.env, photo, work, slow_queue) if args.slow_queue else None
    finally:
        if driver:
            driver.stop()
        kvtest.end_recorded_program(os.path.join(work, "exit.pid"))

    try:
        # The back end's own job: the same page size through korvale-cmd on the same scheduler.
        for dpi, queue in queues.items():
            # A page like the renderer's: the photo cut to the 8x10 mat opening, centred on white Letter.
            w, h = round(215.9 / 25.4 * dpi), round(279.4 / 25.4 * dpi)
            aw, ah = round(165.1 / 25.4 * dpi), round(215.9 / 25.4 * dpi)
            page = os.path.join(work, f"page{dpi}.jpg")
            benchlib.vips("thumbnail", photo, page + ".a.v", aw, "--height", ah, "--crop", "centre", "--size", "force")
            benchlib.vips("embed", page + ".a.v", page + "[Q=95]", (w - aw) // 2, (h - ah) // 2, w, h,
                          "--extend", "background", "--background", 255)
            image = base64.b64encode(open(page, "rb").read()).decode()
            settings = {"printer_name": queue, "paper_width_mm": 215.9, "paper_height_mm": 279.4, "border_mm": 0,
                        "color_mode": "RGB", "orientation": "Portrait", "fit_mode": "Fill", "brightness": 0,
                        "contrast": 0, "saturation": 0}
            env = dict(home.env, CUPS_SERVER=cups.socket)
            request = json.dumps({"cmd": "print_photo_cross_platform", "args": {"imageBase64": image, "settings": settings}})
            before = cups.pdfs()
            t0 = time.monotonic()
            p = subprocess.run([KORVALE_CMD, "--print", "cups"], input=request + "\n", env=env, capture_output=True,
                               text=True)
            results[dpi]["backend_job"] = time.monotonic() - t0
            cups.wait_for_new_pdf(before, 600)
            results[dpi]["handover"] = max(0.0, results[dpi]["send"] - results[dpi]["backend_job"])
            # Native one-thread OpenCV on the same input, the same operations.
            native = json.loads(subprocess.run(["/usr/bin/python3", "-c", NATIVE, photo, str(dpi), "165.1", "215.9"],
                                               check=True, capture_output=True, text=True).stdout)
            results[dpi]["native"] = sum(native.values())
    finally:
        cups.run("lpadmin", "-x", queues[600])
        try:
            os.remove(f"/etc/cups/cups-pdf-{queues[600]}.conf")
        except FileNotFoundError:
            pass
        cups.close()
        home.cleanup()

    load = os.getloadavg()
    print(f"24-MP JPEG on Letter, seconds (WebKitGTK, real program, private CUPS with cups-pdf); "
          f"load {load[0]:.1f} / {load[1]:.1f} / {load[2]:.1f}")
    print(f"{'dpi':>5} {'total':>7} {'read':>7} {'render':>7} {'send':>7} {'job':>7} {'handover':>9} "
          f"{'native':>7} {'render/native':>14}")
    for dpi, r in results.items():
        print(f"{dpi:>5} {r['total']:7.2f} {r.get('read', 0):7.2f} {r.get('render', 0):7.2f} {r.get('send', 0):7.2f} "
              f"{r['backend_job']:7.2f} {r['handover']:9.2f} {r['native']:7.2f} {r.get('render', 0) / r['native']:14.2f}")
    print("the renderer's steps, seconds; the web process's CPU time over the whole print, seconds (less bent by\n"
          "the machine's load than the wall time); its resident memory before the print and its peak during it, MiB")
    steps = ("decode", "pixels", "edits", "fit", "page", "encode")
    print(f"{'dpi':>5} " + " ".join(f"{k:>7}" for k in steps) + f" {'cpu':>7} {'before':>7} {'peak':>7}")
    for dpi, r in results.items():
        print(f"{dpi:>5} " + " ".join(f"{r.get(k, 0):7.2f}" for k in steps) +
              f" {r['cpu']:7.2f} {r['rss_before']:7.0f} {r['rss_peak']:7.0f}")

    if slow:
        print(f"\nQueue whose back end takes {args.slow_queue:g} s per job, 300 dpi, seconds")
        print(f"  real program: Print -> answer {slow['total']:.2f} (read {slow.get('read', 0):.2f}, "
              f"render {slow.get('render', 0):.2f}, send {slow.get('send', 0):.2f}); jobs still printing: "
              f"{slow['printing']}")
        print(f"  korvale-cmd: request -> answer {slow['cmd']:.2f}, document accepted -> answer "
              f"<= {slow['cmd_after_document']:.2f}; jobs still printing: {slow['cmd_printing']}; {slow['cmd_answer']}")


if __name__ == "__main__":
    main()
