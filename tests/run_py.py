#!/usr/bin/env python3
"""Runs the unittest files (test_*.py) under the given folders and prints
"N passed, N failed" as the last line. Skipped tests are listed, not counted."""
import os
import sys
import unittest


def main(folders):
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(here, "pylib"))
    suite = unittest.TestSuite()
    loader = unittest.TestLoader()
    for folder in folders:
        sys.path.insert(0, os.path.abspath(folder))
        suite.addTests(loader.discover(os.path.abspath(folder), pattern="test_*.py", top_level_dir=os.path.abspath(folder)))
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    passed = result.testsRun - failed - len(result.skipped)
    for test, reason in result.skipped:
        print(f"skipped: {test}: {reason}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or [os.path.join(os.path.dirname(__file__), "integration")]))
