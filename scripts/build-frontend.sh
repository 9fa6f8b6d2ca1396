#!/usr/bin/env bash
# Builds the front end into the given folder: npm ci first when the lock file
# has changed, then the type check and the bundler. Called by the CMake build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$1"
cd "$root/frontend"
exec 9<package-lock.json
flock 9  # one npm ci at a time per checkout
lock_hash=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f node_modules/.lock-hash ] || [ "$(cat node_modules/.lock-hash)" != "$lock_hash" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_hash" > node_modules/.lock-hash
fi
npx --no-install tsc --noEmit -p tsconfig.json
KORVALE_DIST_DIR="$out" npx --no-install vite build --logLevel warn
