#!/usr/bin/env bash
# The production front end in headless Debian Chromium (frontend/e2e), with a
# fake bridge injected before load: pixels, drags, timers and layout.
set -uo pipefail
. "$ROOT/scripts/missing-tool.sh"
if [ ! -x /usr/bin/chromium ]; then
  missing_tool "the front-end browser suite needs /usr/bin/chromium"
fi
cd "$ROOT/frontend"
out="$(mktemp)"
KORVALE_E2E_DIST="$BUILD_DIR/src/context/frontend-dist" \
  node --test --test-concurrency=2 --test-reporter=tap e2e/ 2>&1 | tee "$out"
pass="$(grep -E '^# pass [0-9]+' "$out" | tail -n1 | awk '{print $3}')"
fail="$(grep -E '^# fail [0-9]+' "$out" | tail -n1 | awk '{print $3}')"
rm -f "$out"
if [ -z "$pass" ] || [ -z "$fail" ]; then echo "0 passed, 1 failed"; exit 1; fi
echo "${pass} passed, ${fail} failed"
