#!/usr/bin/env bash
# Browser tests of the phone upload page: Debian's Chromium driven through
# playwright-core (tests/browser), with korvale-cmd serving the page. The run
# happens inside a network namespace made here, so port 9181 is free and no
# request leaves the namespace.
set -uo pipefail
. "$ROOT/scripts/missing-tool.sh"
dir="$ROOT/tests/browser"
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null || [ ! -x /usr/bin/chromium ]; then
  missing_tool "the upload page suite needs root, iproute2 and /usr/bin/chromium"
fi

lock_hash="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
if [ ! -f "$dir/node_modules/.lock-hash" ] || [ "$(cat "$dir/node_modules/.lock-hash")" != "$lock_hash" ]; then
  if ! (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund); then
    echo "npm ci failed"
    echo "0 passed, 1 failed"
    exit 1
  fi
  echo "$lock_hash" > "$dir/node_modules/.lock-hash"
fi

ns="kvpage-$$"
cleanup() { ip netns del "$ns" 2>/dev/null; }
trap cleanup EXIT
if ! { ip netns add "$ns" &&
       ip netns exec "$ns" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1;
       ip -n "$ns" link set lo up &&
       ip -n "$ns" link add kv0 type veth peer name kv1 &&
       ip -n "$ns" addr add 192.0.2.10/24 dev kv0 &&
       ip -n "$ns" link set kv0 up && ip -n "$ns" link set kv1 up &&
       ip -n "$ns" route add default via 192.0.2.1 dev kv0; }; then
  echo "could not make the network namespace"
  echo "0 passed, 1 failed"
  exit 1
fi

out="$(mktemp)"
ip netns exec "$ns" env KORVALE_CMD="$KORVALE_CMD" \
  node --test --test-concurrency=1 --test-reporter=tap "$dir/tests/" 2>&1 | tee "$out"
pass="$(grep -E '^# pass [0-9]+' "$out" | tail -n1 | awk '{print $3}')"
fail="$(grep -E '^# fail [0-9]+' "$out" | tail -n1 | awk '{print $3}')"
rm -f "$out"
if [ -z "$pass" ] || [ -z "$fail" ]; then echo "0 passed, 1 failed"; exit 1; fi
echo "${pass} passed, ${fail} failed"
