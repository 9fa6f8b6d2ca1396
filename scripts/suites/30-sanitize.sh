#!/usr/bin/env bash
# Builds the test executables named in scripts/sanitize-targets.txt with ASan and
# UBSan into build-asan/ and runs them; those marked ":display" on a virtual X
# server, one test per process, as suite 50-gui does.
set -uo pipefail
asan="${ASAN_BUILD_DIR:-$ROOT/build-asan}"
mapfile -t entries < <(sed 's/#.*//' "$ROOT/scripts/sanitize-targets.txt" | tr -s ' \t' '\n' | sed '/^$/d')
targets=("${entries[@]%%:*}")
if [ ${#targets[@]} -eq 0 ]; then echo "0 passed, 0 failed"; exit 0; fi
if ! cmake -S "$ROOT" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DKORVALE_SANITIZE=ON >/dev/null ||
   ! cmake --build "$asan" -j "$(nproc)" --target "${targets[@]}"; then
  echo "sanitizer build failed"
  echo "0 passed, 1 failed"
  exit 1
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
pass=0
fail=0
for entry in "${entries[@]}"; do
  t="${entry%%:*}"
  bin="$(find "$asan/tests" -type f -name "$t" -perm -u+x | head -n 1)"
  if [ -z "$bin" ]; then echo "no binary for $t"; fail=$((fail + 1)); continue; fi
  run=("$bin" --gtest_brief=1)
  run_home=""
  if [ "$entry" != "$t" ]; then
    # GTK and WebKit keep process-lifetime allocations that are not ours to free.
    run_home="$(mktemp -d)"
    run=(env HOME="$run_home" XDG_RUNTIME_DIR="$run_home" GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
         LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan-gtk.supp:print_suppressions=0"
         bash "$ROOT/scripts/with-display.sh" "${run[@]}")
  fi
  filters=("*")
  if [ -n "$run_home" ]; then
    mapfile -t filters < <("$bin" --gtest_list_tests |
                           awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}')
  fi
  for filter in "${filters[@]}"; do
    out="$(mktemp)"
    if (cd "$(dirname "$bin")" && "${run[@]}" --gtest_filter="$filter") >"$out" 2>&1; then
      n="$(grep -Eo '\[  PASSED  \] [0-9]+' "$out" | grep -Eo '[0-9]+$')"
      echo "asan $t $filter: ${n:-0} passed"
      pass=$((pass + ${n:-0}))
    else
      echo "asan $t $filter: FAILED"
      tail -n 60 "$out"
      n="$(grep -Eo '\[  FAILED  \] [0-9]+ test' "$out" | grep -Eo '[0-9]+')"
      fail=$((fail + ${n:-1}))
      p="$(grep -Eo '\[  PASSED  \] [0-9]+' "$out" | grep -Eo '[0-9]+$')"
      pass=$((pass + ${p:-0}))
    fi
    rm -f "$out"
  done
  [ -n "$run_home" ] && rm -rf "$run_home"
done
echo "${pass} passed, ${fail} failed"
