#!/usr/bin/env python3
"""Batch import benchmark: import_photos_batch of generated 24-megapixel JPEGs through
korvale-cmd, against vipsthumbnail --size 128 over the same files with the same
parallelism (six processes at once, each on its share of the files, as the import
works six files at a time). Prints the median time of each, the ratio ours /
vipsthumbnail (target: at most 1.5; the import also copies every file and writes
its row) and the peak memory of the import (target: under 1 GiB).

    python3 bench/batch_import/bench_batch_import.py [--files N] [--rounds R] [--keep DIR]

Needs libvips-tools (vips, vipsthumbnail) and a build (BUILD_DIR, default build/).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import BUILD, photos_in  # noqa: E402
KORVALE_CMD = os.path.join(BUILD, "tests", "tools", "korvale-cmd")
PARALLEL = 6


def home_env(root):
    env = dict(os.environ)
    for var, sub in (("HOME", ""), ("XDG_DATA_HOME", "data"), ("XDG_STATE_HOME", "state")):
        path = os.path.join(root, sub)
        os.makedirs(path, exist_ok=True)
        env[var] = path
    return env


def run_import(home, photos):
    """Wall time and peak resident memory (MiB) of one korvale-cmd run that imports the batch."""
    shutil.rmtree(home, ignore_errors=True)
    env = home_env(home)
    # The library is created beforehand so the timed run only opens it.
    subprocess.run([KORVALE_CMD], input='{"cmd":"init_photo_database"}\n', env=env, text=True, check=True,
                   capture_output=True)
    commands = os.path.join(home, "commands.jsonl")
    with open(commands, "w") as f:
        f.write('{"cmd":"init_photo_database"}\n')
        f.write(json.dumps({"cmd": "import_photos_batch", "args": {"filePaths": photos}}) + "\n")
    output = os.path.join(home, "output.txt")
    with open(commands) as stdin, open(output, "w") as stdout:
        start = time.monotonic()
        proc = subprocess.Popen([KORVALE_CMD], stdin=stdin, stdout=stdout, stderr=subprocess.STDOUT, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.monotonic() - start
    with open(output) as f:
        text = f.read()
    answers = [json.loads(line) for line in text.splitlines() if line.startswith(('{"ok"', '{"err"'))]
    if status != 0 or len(answers) != 2 or len(answers[1].get("ok") or []) != len(photos):
        sys.exit(f"import failed: {text[-2000:]}")
    return elapsed, usage.ru_maxrss / 1024


def run_reference(out, photos):
    """Six vipsthumbnail processes at once, each on every sixth file."""
    start = time.monotonic()
    procs = []
    for k in range(PARALLEL):
        share = photos[k::PARALLEL]
        if share:
            procs.append(subprocess.Popen(["vipsthumbnail", "--size", "128", "-o",
                                           os.path.join(out, "%s-v.jpg[Q=70]"), *share],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
    for p in procs:
        _, errs = p.communicate()
        if p.returncode != 0:
            sys.exit(f"vipsthumbnail failed: {errs.decode(errors='replace')}")
    return time.monotonic() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=24)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--keep", help="generate the photos into this folder and keep them")
    args = ap.parse_args()
    if not os.access(KORVALE_CMD, os.X_OK):
        sys.exit(f"build korvale-cmd first ({KORVALE_CMD})")
    work = tempfile.mkdtemp(prefix="korvale-bench-")
    try:
        photos = photos_in(args.keep or os.path.join(work, "photos"), args.files)
        size = sum(os.path.getsize(p) for p in photos) / 2**20
        print(f"{len(photos)} photos, {size:.0f} MiB in all", flush=True)
        out = os.path.join(work, "out")
        os.makedirs(out)
        home = os.path.join(work, "home")
        ours, ref, peak = [], [], 0.0
        for r in range(args.rounds):
            # Alternate which goes first so neither always finds a warm cache.
            for which in ((0, 1) if r % 2 == 0 else (1, 0)):
                if which == 0:
                    elapsed, rss = run_import(home, photos)
                    ours.append(elapsed)
                    peak = max(peak, rss)
                else:
                    ref.append(run_reference(out, photos))
        o, v = statistics.median(ours), statistics.median(ref)
        print(f"import_photos_batch: ours {o:.3f} s, vipsthumbnail x{PARALLEL} {v:.3f} s, ratio {o / v:.3f} (target 1.5)")
        print(f"peak memory of the import {peak:.0f} MiB (target under 1024)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
