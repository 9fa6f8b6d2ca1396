# Sourced by the suites that need a tool or root. missing_tool REASON ends the suite:
# under CI=true as a failure that gives the reason, elsewhere as a visible skip.
missing_tool() {
  if [ "${CI:-}" = "true" ]; then
    echo "failed: $1 (a missing tool fails under CI=true)"
    echo "0 passed, 1 failed"
    exit 1
  fi
  echo "skipped: $1"
  echo "0 passed, 0 failed"
  exit 0
}
