#!/usr/bin/env bash
# Runs a command on a virtual X server of its own (Xvfb, 1920x1080, 24 bits), as
# xvfb-run does, with two differences that matter on a busy machine:
# - the server does not reset when its last client goes (-noreset), as a desktop's
#   server never does, so a program started just after another has ended finds it
#   ready;
# - it is ended and waited for afterwards, so no dying server outlives the command.
# The display is the first free number from 99 whose lock (/tmp/.X<n>-lock) the
# server itself takes, so servers started at the same time, in this or another
# network namespace, never share one. (Not -displayfd: a server that picks its own
# number takes no lock and replaces the socket file of a server of another network
# namespace that has the same number.)
# The server's own output goes to the file KORVALE_X_LOG names (default: none).
# Exit status: the command's; 1 when no server starts.
set -uo pipefail
log="${KORVALE_X_LOG:-/dev/null}"
work="$(mktemp -d)"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 143' TERM INT HUP
cookie="$(mcookie)"
: >"$work/auth"
# The server tells its parent it is ready with SIGUSR1 when it starts with that signal ignored.
ready=""
trap 'ready=1' USR1
for ((n = 99; n < 199; n++)); do
  [ -e "/tmp/.X$n-lock" ] && continue
  xauth -q -f "$work/auth" add ":$n" . "$cookie"
  (trap '' USR1; exec Xvfb ":$n" -noreset -nolisten tcp -auth "$work/auth" -screen 0 1920x1080x24 >>"$log" 2>&1) &
  server=$!
  for ((waited = 0; waited < 1200 && ! ready; waited++)); do
    kill -0 "$server" 2>/dev/null || break  # another server took the number first
    sleep 0.1
  done
  [ -n "$ready" ] && break
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=""
done
trap - USR1
if [ -z "$server" ]; then
  echo "with-display: no X server started: $(tail -c 2000 "$log" 2>/dev/null)" >&2
  exit 1
fi
DISPLAY=":$n" XAUTHORITY="$work/auth" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
server=""
exit "$status"
