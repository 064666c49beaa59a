#!/usr/bin/env bash
# Each program says its version, and the window program answers --version and --help with no display
# at all; ferrowynd-sim check-scenario explains itself.
# usage: versions_test.sh BIN_DIR VERSION
set -euo pipefail
bin=$1 version=$2
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }

for program in ferrowynd ferrowynd-cli ferrowynd-sim; do
  out=$(nodisplay "$bin/$program" --version 2>&1) || fail "$program --version exits $?"
  [ "$out" = "$program $version" ] || fail "$program --version printed: $out"
done
out=$(nodisplay "$bin/ferrowynd" --help 2>&1) || fail "ferrowynd --help exits $?"
case $out in Usage:\ ferrowynd*) ;; *) fail "ferrowynd --help printed: $out" ;; esac
out=$("$bin/ferrowynd-sim" check-scenario --help 2>&1) || fail "ferrowynd-sim check-scenario --help exits $?"
case $out in usage:\ ferrowynd-sim\ check-scenario\ FILE*) ;; *) fail "check-scenario --help printed: $out" ;; esac
exit $failed
