#!/usr/bin/env python3
"""Start-up benchmark (not a test): the real program started on a virtual display
several times, timed from the start of the process to the map of the splash window
and to the map of the main window (the hand-off), against a reference run of the
same program whose entry page reports ready at once (the floor: the shell's start,
the web view and the 2 s minimum of the splash). Prints medians and the ratio.

    xvfb-run -a -s "-screen 0 1920x1080x24" python3 bench/startup/bench_startup.py [--runs N]
        [--asset-dir DIST] [--also LABEL=PROGRAM]...

--asset-dir runs the pages from a folder (e.g. a fresh `npx vite build --outDir DIST`)
instead of the ones built into the program; --also times another build of the program
(e.g. an earlier one) in the same rounds. The configurations take turns run by run, so
that a change in the machine's load falls on all of them alike.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "pylib"))
import benchlib  # noqa: E402
from kvtest import TempHome  # noqa: E402

KORVALE = os.path.join(benchlib.BUILD, "korvale")
XWATCH = os.path.join(benchlib.BUILD, "tests", "gui", "korvale-xwatch")
DIST = os.path.join(benchlib.BUILD, "src", "context", "frontend-dist")
MAIN, SPLASH = "1200x800", "540x360"

# The reference entry page: ready as soon as the bridge is there.
READY_AT_ONCE = """<!DOCTYPE html><html lang="en"><head><meta charset="UTF-8"><title>Korvale</title></head>
<body><script>window.__KORVALE_INTERNALS__.invoke('set_complete', {task: 'frontend'});</script></body></html>
"""


def reference_dist(folder):
    """The built splash page and logo with an entry page that reports ready at once."""
    os.makedirs(folder, exist_ok=True)
    for name in ("splashscreen.html", "logo.png"):
        shutil.copy(os.path.join(DIST, name), folder)
    with open(os.path.join(folder, "index.html"), "w") as f:
        f.write(READY_AT_ONCE)
    return folder


def start_once(home, program, args):
    """One start: seconds from exec to the splash's and the main window's map."""
    watch = subprocess.Popen([XWATCH, "--until", MAIN, "--timeout", "60"], stdout=subprocess.PIPE, text=True)
    assert watch.stdout.readline().strip() == "ready"
    t0 = time.monotonic()
    app = subprocess.Popen([program, *args], env=home.env, cwd=home.root, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    maps = {}
    try:
        for line in watch.stdout:
            event = json.loads(line)
            key = f"{event['width']}x{event['height']}" if "map" in event else None
            if key in (MAIN, SPLASH) and key not in maps:
                maps[key] = event["t"] - t0
        watch.wait(timeout=10)
    finally:
        app.send_signal(signal.SIGTERM)
        try:
            app.wait(timeout=20)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()
    if MAIN not in maps:
        raise RuntimeError(f"{program}: the main window was never shown")
    return maps.get(SPLASH), maps[MAIN]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--asset-dir", help="pages from this folder instead of the built-in ones")
    parser.add_argument("--also", action="append", default=[], metavar="LABEL=PROGRAM",
                        help="another build of the program, timed in the same rounds")
    options = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("needs a display: run it under xvfb-run")
    for tool in (KORVALE, XWATCH):
        if not os.path.exists(tool):
            sys.exit(f"{tool} is missing: build first (bash scripts/build.sh)")

    scratch = tempfile.mkdtemp(prefix="korvale-bench-startup-")
    pages = ["--asset-dir", options.asset_dir] if options.asset_dir else []
    configs = [("program", KORVALE, pages)]
    for also in options.also:
        label, _, program = also.partition("=")
        configs.append((label, os.path.abspath(program), pages))
    configs.append(("reference", KORVALE, ["--asset-dir", reference_dist(os.path.join(scratch, "ref"))]))
    homes = {}
    for label, _, _ in configs:
        homes[label] = TempHome()
        homes[label].env.update({"GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory"})
    times = {label: ([], []) for label, _, _ in configs}
    try:
        print(f"load average before: {' '.join(f'{v:.1f}' for v in os.getloadavg())} "
              f"({os.cpu_count()} processors)", flush=True)
        for round_ in range(options.runs + 1):
            for label, program, args in configs:
                splash, main_ = start_once(homes[label], program, args)
                if round_ > 0:  # the first round warms the web view's data folder and the file cache
                    times[label][0].append(splash)
                    times[label][1].append(main_)
        print(f"load average after: {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
        medians = {}
        for label, (splash, main_) in times.items():
            medians[label] = statistics.median(main_)
            print(f"{label:10} splash mapped {statistics.median(splash):.2f} s, main shown median "
                  f"{medians[label]:.2f} s (min {min(main_):.2f}, max {max(main_):.2f}; "
                  f"{' '.join(f'{t:.2f}' for t in main_)})")
        for label, _, _ in configs[:-1]:
            print(f"{label} main shown / reference: {medians[label] / medians['reference']:.2f}")
        print("(the reference page reports ready at once; 2 s is the splash's minimum)")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        for home in homes.values():
            home.cleanup()


if __name__ == "__main__":
    main()
