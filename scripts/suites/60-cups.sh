#!/usr/bin/env bash
# Printing against a real CUPS scheduler. Starts a private cupsd (its own
# configuration, spool and socket in a temporary folder; nothing of the
# system's scheduler is touched) in the foreground as a background process,
# and runs, in turn:
#   1. the printer commands against the scheduler with no queue,
#   2. the C++ CUPS tests, the printer commands and the print command with a
#      cups-pdf queue that writes into the temporary folder,
#   3. the printer commands with the scheduler stopped.
# Besides the system's back ends the scheduler has korvale-slow
# (tests/cups/slow_backend.py), a printer that takes its time, for tests that
# make a queue of their own on it.
# cups-pdf reads its settings from /etc/cups/cups-pdf-<queue>.conf, so the
# suite writes that one file and removes it again; that needs root.
set -uo pipefail

pass=0
fail=0
count_gtest() {  # output file of a GoogleTest run
  local p f
  p="$(grep -Eo '^\[  PASSED  \] [0-9]+' "$1" | grep -Eo '[0-9]+$')"
  f="$(grep -Eo '^\[  FAILED  \] [0-9]+ tests?, listed below' "$1" | grep -Eo '[0-9]+')"
  pass=$((pass + ${p:-0}))
  fail=$((fail + ${f:-0}))
  if [ -z "$p" ] && [ -z "$f" ]; then fail=$((fail + 1)); fi  # it did not get to its summary
}
count_py() {  # output file of tests/run_py.py
  local last
  last="$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$1" | tail -n 1)"
  if [ -z "$last" ]; then fail=$((fail + 1)); return; fi
  pass=$((pass + ${last%% passed*}))
  local f="${last#*, }"
  fail=$((fail + ${f%% failed}))
}

. "$ROOT/scripts/missing-tool.sh"
if [ "$(id -u)" -ne 0 ]; then
  missing_tool "the CUPS suite writes /etc/cups/cups-pdf-<queue>.conf and runs the cups-pdf backend, which needs root"
fi
for tool in cupsd lpadmin cupsenable pdfinfo gs; do
  if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$tool" ]; then
    echo "missing $tool (scripts/deps/printing.txt)"
    echo "0 passed, 1 failed"
    exit 1
  fi
done
export PATH="$PATH:/usr/sbin"
# One print test runs korvale-cmd under a decimal-comma locale.
if ! bash "$ROOT/scripts/make-test-locale.sh"; then
  echo "0 passed, 1 failed"
  exit 1
fi

work="$(mktemp -d /tmp/korvale-cups-XXXXXX)"
queue="korvale-test-$$"
pdf_conf="/etc/cups/cups-pdf-${queue}.conf"
cupsd_pid=""
cleanup() {
  if [ -n "$cupsd_pid" ] && kill -0 "$cupsd_pid" 2>/dev/null; then
    kill "$cupsd_pid" 2>/dev/null
    wait "$cupsd_pid" 2>/dev/null
  fi
  rm -f "$pdf_conf"
  rm -rf "$work"
}
trap cleanup EXIT

# Filters run as lp and must reach the spool; the folder itself holds nothing secret.
chmod 755 "$work"
mkdir -p "$work/etc/ppd" "$work/etc/ssl" "$work/spool/tmp" "$work/cache" "$work/state" "$work/log" \
         "$work/out" "$work/cups-pdf-spool"
chmod 1777 "$work/spool/tmp"
# The system's scheduler programs, by links, and the test back end; mode 0700
# runs it as root, as cups-pdf, to which it hands each job, must be.
mkdir -p "$work/serverbin/backend"
for f in /usr/lib/cups/*; do
  [ "${f##*/}" = backend ] || ln -s "$f" "$work/serverbin/"
done
ln -s /usr/lib/cups/backend/* "$work/serverbin/backend/"
install -m 0700 "$ROOT/tests/cups/slow_backend.py" "$work/serverbin/backend/korvale-slow"
cat > "$work/etc/cups-files.conf" <<EOF
ServerRoot $work/etc
RequestRoot $work/spool
TempDir $work/spool/tmp
CacheDir $work/cache
StateDir $work/state
AccessLog $work/log/access_log
ErrorLog $work/log/error_log
PageLog $work/log/page_log
Printcap $work/state/printcap
ServerBin $work/serverbin
DataDir /usr/share/cups
User lp
Group lp
SystemGroup root
FileDevice No
EOF
cat > "$work/etc/cupsd.conf" <<EOF
Listen $work/cups.sock
LogLevel info
Browsing No
WebInterface No
DefaultAuthType None
ErrorPolicy abort-job
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
cat > "$pdf_conf" <<EOF
Out $work/out
AnonDirName $work/out
Spool $work/cups-pdf-spool
Log $work/log
Label 2
Grp root
EOF

export CUPS_SERVER="$work/cups.sock"
# No client configuration of the user's may leak in.
export HOME="$work"
unset PRINTER LPDEST

cupsd -f -c "$work/etc/cupsd.conf" -s "$work/etc/cups-files.conf" >"$work/log/cupsd.out" 2>&1 &
cupsd_pid=$!
for _ in $(seq 1 100); do
  lpstat -r >/dev/null 2>&1 && break
  sleep 0.1
done
if ! lpstat -r >/dev/null 2>&1; then
  echo "cupsd did not start:"
  cat "$work/log/cupsd.out" "$work/log/error_log" 2>/dev/null | tail -n 30
  echo "0 passed, 1 failed"
  exit 1
fi

ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd
py_phase() {  # phase name
  local log="$work/py-$1.log"
  KORVALE_CUPS_PHASE="$1" KORVALE_CUPS_QUEUE="$queue" KORVALE_CUPS_OUT="$work/out" KORVALE_CUPS_PPD="$ppd" python3 "$ROOT/tests/run_py.py" "$ROOT/tests/cups" >"$log" 2>&1
  cat "$log"
  count_py "$log"
}

echo "--- scheduler without queues"
py_phase empty

echo "--- cups-pdf queue $queue"
if ! lpadmin -p "$queue" -E -v "cups-pdf:/$queue" -P "$ppd" \
       -D "Korvale test queue" -L "Test bench" 2>"$work/log/lpadmin.err" ||
   ! lpadmin -d "$queue"; then
  cat "$work/log/lpadmin.err"
  echo "0 passed, 1 failed"
  exit 1
fi
gtest_log="$work/gtest.log"
KORVALE_CUPS_QUEUE="$queue" KORVALE_CUPS_OUT="$work/out" KORVALE_CUPS_PDF_CONF="$pdf_conf" \
  "$BUILD_DIR/tests/printing/test_cups" >"$gtest_log" 2>&1
grep -v -E '^\[ +(RUN|OK) +\]' "$gtest_log"
count_gtest "$gtest_log"
py_phase queue

echo "--- scheduler stopped"
kill "$cupsd_pid"
wait "$cupsd_pid" 2>/dev/null
cupsd_pid=""
py_phase down

if [ "$fail" -ne 0 ]; then
  echo "--- scheduler log"
  tail -n 40 "$work/log/error_log" 2>/dev/null
fi
echo "${pass} passed, ${fail} failed"
