#!/usr/bin/env bash
# The front end's own checks: lint, type check, and the Vitest suites (jsdom
# components with a fake bridge, pure logic and real OpenCV.js in Node).
set -uo pipefail
cd "$ROOT/frontend"
fail=0
if ! npx --no-install eslint --max-warnings 0 .; then echo "lint failed"; fail=$((fail + 1)); fi
if ! npx --no-install tsc --noEmit -p tsconfig.json; then echo "type check failed"; fail=$((fail + 1)); fi
out="$(mktemp)"
npx --no-install vitest run --reporter=default 2>&1 | tee "$out"
line="$(sed 's/\x1b\[[0-9;]*m//g' "$out" | grep -E '^ +Tests +' | tail -n 1)"
rm -f "$out"
pass="$(echo "$line" | grep -oE '[0-9]+ passed' | grep -oE '[0-9]+')"
vfail="$(echo "$line" | grep -oE '[0-9]+ failed' | grep -oE '[0-9]+')"
if [ -z "$pass" ] && [ -z "$vfail" ]; then echo "vitest printed no result"; vfail=1; fi
echo "${pass:-0} passed, $((fail + ${vfail:-0})) failed"
