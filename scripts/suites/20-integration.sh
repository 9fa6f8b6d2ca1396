#!/usr/bin/env bash
# Python integration tests that drive korvale-cmd from outside.
set -uo pipefail
python3 "$ROOT/tests/run_py.py" "$ROOT/tests/integration"
