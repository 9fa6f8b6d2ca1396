#!/usr/bin/env bash
# GoogleTest suites through ctest.
set -uo pipefail
# Some tests run under a decimal-comma locale.
bash "$ROOT/scripts/make-test-locale.sh"
out="$(mktemp)"
ctest --test-dir "$BUILD_DIR" -L unit -j "$(nproc)" --output-on-failure --timeout 300 2>&1 | tee "$out"
. "$ROOT/scripts/ctest-count.sh"
ctest_count "$out"
rm -f "$out"
echo "${pass} passed, ${fail} failed"
