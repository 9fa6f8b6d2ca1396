#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/deps/*.txt that are missing,
# and the front end's npm packages. Safe to run again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

mapfile -t wanted < <(cat "$root"/scripts/deps/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then missing+=("$p"); fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian's nodejs comes without npm; machines with a newer Node.js have both.
if ! command -v npm >/dev/null 2>&1; then
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends npm
fi

if [ -f "$root/frontend/package-lock.json" ]; then
  lock_hash=$(sha256sum "$root/frontend/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$root/frontend/node_modules/.lock-hash" ] || [ "$(cat "$root/frontend/node_modules/.lock-hash")" != "$lock_hash" ]; then
    (cd "$root/frontend" && npm ci --no-audit --no-fund)
    echo "$lock_hash" > "$root/frontend/node_modules/.lock-hash"
  fi
fi
