#!/usr/bin/env python3
"""Print job benchmark: the job's own work for a 30-megapixel A4 page at 600 dpi
through a printer-style RGB ICC profile to the output file (the scheduler's
document: a PDF embedding the page as JPEG), against `vips icc_transform` of the
same page with the same profile saved by jpegsave (Q 95) in one vips run.
Both run on the first 2, 4 and 8 processors in turn (taskset -c), so that a
part of the job that does not use more processors shows in the ratio. Prints,
for each count, the median time of each and the ratio ours / vips (target: at
most 1.5).

    python3 bench/print_job/bench_print_job.py [--rounds R] [--keep DIR] [--cores 2,4,8]

Needs libvips-tools (vips), util-linux (taskset) and a build (BUILD_DIR,
default build/).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import BUILD, make_photo  # noqa: E402
TOOL = os.path.join(BUILD, "bench", "print_job", "bench-print-job")
# A4 at 600 dpi is 4961 x 7016; the front end renders at most about 30 million pixels.
WIDTH, HEIGHT = 4606, 6514


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--keep", help="generate the page and profile into this folder and keep them")
    ap.add_argument("--cores", default="2,4,8", help="processor counts to run on (default 2,4,8)")
    args = ap.parse_args()
    available = len(os.sched_getaffinity(0))
    counts = [n for n in map(int, args.cores.split(",")) if n <= available]
    if not counts:
        sys.exit(f"only {available} processors here")
    if not os.access(TOOL, os.X_OK):
        sys.exit(f"build bench-print-job first ({TOOL})")
    work = tempfile.mkdtemp(prefix="korvale-bench-print-")
    try:
        folder = args.keep or work
        os.makedirs(folder, exist_ok=True)
        page = os.path.join(folder, "page.jpg")
        if not os.path.exists(page):
            print(f"generating a {WIDTH} x {HEIGHT} page ...", flush=True)
            make_photo(page, WIDTH, HEIGHT, 0, 7)
        profile = os.path.join(folder, "printer.icc")
        subprocess.run([TOOL, "profile", profile], check=True)

        for n in counts:
            pin = ["taskset", "-c", f"0-{n - 1}"]
            ours, ref = [], []
            for r in range(args.rounds):
                # Alternate which goes first so neither always finds a warm cache.
                def run_ours():
                    proc = subprocess.run([*pin, TOOL, "run", page, profile, os.path.join(work, "ours.pdf"), "1"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
                    line = [l for l in proc.stderr.splitlines() if l.startswith("job-seconds")][-1]
                    ours.append(float(line.split()[1]))

                def run_ref():
                    start = time.monotonic()
                    subprocess.run([*pin, "vips", "icc_transform", page, os.path.join(work, "ref.jpg[Q=95]"), profile,
                                    "--intent", "perceptual"], check=True, stdout=subprocess.DEVNULL)
                    ref.append(time.monotonic() - start)

                for step in ((run_ours, run_ref) if r % 2 == 0 else (run_ref, run_ours)):
                    step()
            o, v = statistics.median(ours), statistics.median(ref)
            print(f"{n} cores: print job {o:.3f} s, vips icc_transform + jpegsave {v:.3f} s, ratio {o / v:.3f} "
                  f"(target 1.5)", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
