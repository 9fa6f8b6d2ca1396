#!/usr/bin/env bash
# GoogleTest suites through ctest.
set -uo pipefail
# Some tests run under a decimal-comma locale.
bash "$ROOT/scripts/make-test-locale.sh"
out="$(mktemp)"
ctest --test-dir "$BUILD_DIR" -L unit -j "$(nproc)" --output-on-failure --timeout 300 2>&1 | tee "$out"
summary="$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$out" | tail -n 1)"
rm -f "$out"
if [ -z "$summary" ]; then echo "0 passed, 1 failed"; exit 1; fi
failed="$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')"
all="$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/')"
echo "$((all - failed)) passed, ${failed} failed"
