#!/usr/bin/env bash
# Renders upload_icon.svg to upload_icon.png (512 x 512 RGBA) with headless Chromium.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$profile" --hide-scrollbars \
  --default-background-color=00000000 --window-size=512,512 --screenshot="$here/upload_icon.png" \
  "file://$here/upload_icon.svg" >/dev/null 2>&1
