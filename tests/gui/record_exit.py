#!/usr/bin/env python3
"""Runs the program named in the arguments and writes its exit status to the
file named by KORVALE_EXIT_FILE, its process id beside it (".pid") and its output too (".log"):
WebKitWebDriver starts the program, so the test cannot wait for it or read it itself."""
import os
import signal
import subprocess
import sys

with open(os.environ["KORVALE_EXIT_FILE"] + ".log", "w") as log:
    child = subprocess.Popen(sys.argv[1:], stdout=log, stderr=subprocess.STDOUT)
with open(os.environ["KORVALE_EXIT_FILE"] + ".pid", "w") as f:
    f.write(str(child.pid))
for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(s, lambda n, _f: child.send_signal(n))
code = child.wait()
with open(os.environ["KORVALE_EXIT_FILE"], "w") as f:
    f.write(str(code))
sys.exit(code if code >= 0 else 128 - code)
