#!/usr/bin/python3
"""A CUPS back end for tests, like a printer that takes its time: a queue with
the device URI korvale-slow:/SECONDS/NAME keeps each job SECONDS in the back end
and then hands it to cups-pdf as the queue cups-pdf:/NAME would (its settings in
/etc/cups/cups-pdf-NAME.conf), so the job completes with a PDF.

Installed as "korvale-slow", mode 0700 and owned by root, in the private
scheduler's own back-end folder (tests/pylib/private_cups.py, scripts/suites/60-cups.sh);
like cups-pdf it then runs as root."""
import os
import sys
import time

CUPS_PDF = "/usr/lib/cups/backend/cups-pdf"


def main(argv):
    if len(argv) == 1:
        return 0  # device discovery: no device to report
    uri = os.environ.get("DEVICE_URI") or argv[0]
    try:
        seconds, name = uri.split(":/", 1)[1].split("/", 1)
        seconds = float(seconds)
    except (IndexError, ValueError):
        print(f"ERROR: the device URI {uri} is not korvale-slow:/SECONDS/NAME", file=sys.stderr)
        return 4  # CUPS_BACKEND_STOP
    # SIGTERM (a cancelled job) ends the wait as it ends the process.
    time.sleep(seconds)
    target = f"cups-pdf:/{name}"
    os.execve(CUPS_PDF, [target] + argv[1:], dict(os.environ, DEVICE_URI=target))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
