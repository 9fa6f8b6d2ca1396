#!/usr/bin/env bash
# Runs a command on a virtual X server of its own (Xvfb, 1920x1080, 24 bits), as
# xvfb-run does, with three differences that matter on a busy machine where other
# test runs start their own servers:
# - the server picks its display number itself (-displayfd), so two servers
#   starting at the same time never race for one number;
# - it does not reset when its last client goes (-noreset), as a desktop's server
#   never does, so a program started just after another has ended finds it ready;
# - it is ended and waited for afterwards, so no dying server outlives the command.
# The server's own output goes to the file KORVALE_X_LOG names (default: none).
# Exit status: the command's; 1 when the server does not start.
set -uo pipefail
log="${KORVALE_X_LOG:-/dev/null}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cookie="$(mcookie)"
# The server loads every cookie of the file, whatever display an entry names.
: >"$work/auth"
xauth -q -f "$work/auth" add :0 . "$cookie"
mkfifo "$work/number"
Xvfb -displayfd 3 -noreset -nolisten tcp -auth "$work/auth" -screen 0 1920x1080x24 3>"$work/number" >>"$log" 2>&1 &
server=$!
display=""
read -r -t 120 display <"$work/number"
if [ -z "$display" ]; then
  echo "with-display: the X server did not start: $(tail -c 2000 "$log" 2>/dev/null)" >&2
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  exit 1
fi
xauth -q -f "$work/auth" add ":$display" . "$cookie"
DISPLAY=":$display" XAUTHORITY="$work/auth" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$status"
