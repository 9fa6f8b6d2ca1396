#!/usr/bin/env bash
# Installs what is missing, builds, and runs every suite in scripts/suites/ in
# name order. Each suite prints "N passed, N failed" as its last line; the sum
# over all suites is the last line printed here, after the names of the suites
# in which no test ran (every one skipped). Exit status 1 when anything failed.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export ROOT="$root"
export BUILD_DIR="${BUILD_DIR:-$root/build}"
export KORVALE_CMD="$BUILD_DIR/tests/tools/korvale-cmd"

if ! "$root/scripts/install-deps.sh"; then echo "dependency installation failed"; echo "0 passed, 1 failed"; exit 1; fi
started=$SECONDS
if ! "$root/scripts/build.sh"; then echo "build failed"; echo "0 passed, 1 failed"; exit 1; fi

echo "=== build took $((SECONDS - started)) s"
total_pass=0
total_fail=0
skipped_suites=()
for suite in "$root"/scripts/suites/*.sh; do
  name="$(basename "$suite" .sh)"
  if [ -n "${KORVALE_SUITES:-}" ] && ! [[ " $KORVALE_SUITES " == *" $name "* ]]; then continue; fi
  echo "=== suite $name"
  log="$(mktemp)"
  started=$SECONDS
  bash "$suite" 2>&1 | tee "$log"
  echo "=== suite $name took $((SECONDS - started)) s"
  last="$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)"
  rm -f "$log"
  if [ -z "$last" ]; then
    echo "suite $name printed no result"
    total_fail=$((total_fail + 1))
    continue
  fi
  p="${last%% passed*}"
  f="${last#*, }"; f="${f%% failed}"
  total_pass=$((total_pass + p))
  total_fail=$((total_fail + f))
  if [ "$p" -eq 0 ] && [ "$f" -eq 0 ]; then
    echo "suite $name ran no test: every test skipped"
    skipped_suites+=("$name")
  fi
done
if [ ${#skipped_suites[@]} -gt 0 ]; then
  echo "=== ${#skipped_suites[@]} suite(s) ran no test, every test skipped: ${skipped_suites[*]}"
fi
echo "${total_pass} passed, ${total_fail} failed"
[ "$total_fail" -eq 0 ]
