# Sourced by the suites that run ctest. ctest_count LOG sets pass and fail from
# ctest's summary in LOG. A skipped test is named and not counted as passed;
# under CI=true it counts as failed, like a missing tool (missing-tool.sh).
ctest_count() {
  local summary all skipped
  summary="$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1)"
  if [ -z "$summary" ]; then pass=0; fail=1; return; fi
  fail="$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')"
  all="$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/')"
  skipped="$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$1")"
  pass=$((all - fail - skipped))
  if [ "$skipped" -gt 0 ]; then
    grep -E '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$1" | sed -E 's/^[[:space:]]+[0-9]+ - /skipped: /'
    if [ "${CI:-}" = "true" ]; then
      echo "failed: ${skipped} skipped test(s) (a skip fails under CI=true)"
      fail=$((fail + skipped))
    fi
  fi
}
