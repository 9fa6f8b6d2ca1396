#!/usr/bin/env bash
# The whole road from a phone upload to a printed page in the real program
# (tests/print_road/*.py): a virtual display, a private CUPS scheduler with a
# cups-pdf queue (started by the tests) and the upload server, all inside a
# network namespace made here, so no test touches the host's own network.
# Needs root (the namespace, and the cups-pdf backend).
set -uo pipefail
. "$ROOT/scripts/missing-tool.sh"

if [ "$(id -u)" -ne 0 ]; then
  missing_tool "the print road needs root (network namespace, cups-pdf)"
fi
export PATH="$PATH:/usr/sbin"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory

ns="kvroad-$$"
cleanup() { ip netns del "$ns" 2>/dev/null; }
trap cleanup EXIT
# Loopback for the driver and the upload server; a documentation address on a
# veth pair with both ends inside, so that the QR code has a local address to show.
ip netns add "$ns" &&
  ip -n "$ns" link set lo up &&
  ip -n "$ns" link add kv0 type veth peer name kv1 &&
  ip -n "$ns" addr add 192.0.2.10/24 dev kv0 &&
  ip -n "$ns" link set kv0 up &&
  ip -n "$ns" link set kv1 up &&
  ip -n "$ns" route add default via 192.0.2.1 dev kv0 || {
  echo "could not make the network namespace"
  echo "0 passed, 1 failed"
  exit 1
}

out="$(mktemp)"
ip netns exec "$ns" bash "$ROOT/scripts/with-display.sh" \
  python3 "$ROOT/tests/run_py.py" "$ROOT/tests/print_road" 2>&1 | tee "$out"
last="$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$out" | tail -n 1)"
rm -f "$out"
if [ -z "$last" ]; then
  echo "0 passed, 1 failed"
else
  echo "$last"
fi
