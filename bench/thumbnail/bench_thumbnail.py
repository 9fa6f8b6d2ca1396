#!/usr/bin/env python3
"""Thumbnail benchmark: our pipeline (korvale-thumb) against vipsthumbnail on the
same generated 24-megapixel JPEGs (no embedded thumbnail), for 128-px library
thumbnails and 1500-px previews at quality 90. Prints the time of each, the ratio
ours / vipsthumbnail (target: at most 1.1) and our peak memory.

    python3 bench/thumbnail/bench_thumbnail.py [--files N] [--rounds R] [--keep DIR]

Needs libvips-tools (vips, vipsthumbnail) and a build (BUILD_DIR, default build/).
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
from benchlib import BUILD, photos_in  # noqa: E402
THUMB = os.path.join(BUILD, "tests", "photo_db", "korvale-thumb")


def timed(cmd):
    """Wall time and peak resident memory (MiB) of one run."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.monotonic() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{proc.stderr.read().decode(errors='replace')}")
    return elapsed, usage.ru_maxrss / 1024


def compare(name, ours, reference, rounds):
    times_ours, times_ref, peak = [], [], 0.0
    for r in range(rounds):
        # Alternate which goes first so neither always finds a warm cache.
        order = [(ours, times_ours), (reference, times_ref)]
        for cmd, sink in (order if r % 2 == 0 else order[::-1]):
            elapsed, rss = timed(cmd)
            sink.append(elapsed)
            if cmd is ours:
                peak = max(peak, rss)
    o, v = statistics.median(times_ours), statistics.median(times_ref)
    print(f"{name}: ours {o:.3f} s, vipsthumbnail {v:.3f} s, ratio {o / v:.3f}, our peak memory {peak:.0f} MiB")
    return o / v


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=6)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--keep", help="generate the photos into this folder and keep them")
    args = ap.parse_args()
    if not os.access(THUMB, os.X_OK):
        sys.exit(f"build korvale-thumb first ({THUMB})")
    work = tempfile.mkdtemp(prefix="korvale-bench-")
    try:
        photos = photos_in(args.keep or os.path.join(work, "photos"), args.files)
        out = os.path.join(work, "out")
        os.makedirs(out)
        ratios = [
            compare("thumbnail 128",
                    [THUMB, "--max", "128", "--quality", "70", "-o", out, *photos],
                    ["vipsthumbnail", "--size", "128", "-o", os.path.join(out, "%s-v.jpg[Q=70]"), *photos],
                    args.rounds),
            compare("preview 1500 q90",
                    [THUMB, "--max", "1500", "--quality", "90", "-o", out, *photos],
                    ["vipsthumbnail", "--size", "1500", "-o", os.path.join(out, "%s-v.jpg[Q=90]"), *photos],
                    args.rounds),
        ]
        print(f"worst ratio {max(ratios):.3f} (target 1.1)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
