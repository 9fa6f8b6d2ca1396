#!/usr/bin/env bash
# Tests that need a display, each part on its own virtual X server: the GTK
# shell's GoogleTest suite, then the real program (tests/gui/*.py).
set -uo pipefail
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
xvfb=(bash "$ROOT/scripts/with-display.sh")

out="$(mktemp)"
gui_home="$(mktemp -d)"  # GTK keeps recent files and settings under HOME
HOME="$gui_home" XDG_RUNTIME_DIR="$gui_home" "${xvfb[@]}" ctest --test-dir "$BUILD_DIR" -L gui --output-on-failure --timeout 300 2>&1 | tee "$out"
. "$ROOT/scripts/ctest-count.sh"
ctest_count "$out"

# The X server's own output, which the tests quote when a program cannot use the display.
xlog="$(mktemp)"
KORVALE_X_LOG="$xlog" "${xvfb[@]}" python3 "$ROOT/tests/run_py.py" "$ROOT/tests/gui" 2>&1 | tee "$out"
last="$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$out" | tail -n 1)"
if [ -z "$last" ]; then
  fail=$((fail + 1))
else
  pass=$((pass + ${last%% passed*}))
  f="${last#*, }"
  fail=$((fail + ${f%% failed}))
fi
rm -rf "$out" "$gui_home" "$xlog"
echo "${pass} passed, ${fail} failed"
