#!/usr/bin/env bash
# Makes the decimal-comma locale (de_DE.UTF-8) the tests run under, when it is
# missing. localedef writes the system's locale archive, so this needs root;
# without it the tests that need the locale are skipped.
set -uo pipefail
if locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then exit 0; fi
if [ "$(id -u)" -ne 0 ]; then
  echo "de_DE.UTF-8 is not installed and making it needs root; its tests are skipped"
  exit 0
fi
if ! command -v localedef >/dev/null 2>&1; then
  echo "missing localedef (package locales, scripts/deps/core.txt)"
  exit 1
fi
localedef -i de_DE -f UTF-8 de_DE.UTF-8
