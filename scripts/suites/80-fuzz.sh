#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (KORVALE_FUZZ_SECONDS, default 20). A target that finds a crash fails.
set -uo pipefail
fuzz_build="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
seconds="${KORVALE_FUZZ_SECONDS:-20}"
if ! cmake -S "$ROOT/fuzz" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
     -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null || ! cmake --build "$fuzz_build" -j "$(nproc)"; then
  echo "fuzz build failed"
  echo "0 passed, 1 failed"
  exit 1
fi
pass=0
fail=0
for bin in "$fuzz_build"/fuzz_*; do
  [ -x "$bin" ] || continue
  name="$(basename "$bin")"
  work="$(mktemp -d)"
  corpus="$ROOT/fuzz/corpus/$name"
  mkdir -p "$work/corpus"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work/corpus/" 2>/dev/null
  if (cd "$work" && "$bin" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=0 corpus >"$work/log" 2>&1); then
    echo "fuzz $name: ok ($(grep -Eo 'stat::number_of_executed_units: [0-9]+|Done [0-9]+ runs' "$work/log" | tail -n1))"
    pass=$((pass + 1))
  else
    echo "fuzz $name: FAILED"
    tail -n 40 "$work/log"
    fail=$((fail + 1))
  fi
  rm -rf "$work"
done
echo "${pass} passed, ${fail} failed"
