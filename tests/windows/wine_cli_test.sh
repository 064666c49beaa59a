#!/usr/bin/env bash
# The Windows console program under Wine: copied alone into an empty folder with dnames.txt beside
# it, on --simulate; then with its built-in VISA over Windows sockets against a Linux
# `ferrowynd-sim serve` on loopback, where it must print what the Linux program prints.
# usage: wine_cli_test.sh CLI_EXE BIN_DIR HOST_BIN_DIR VERSION
set -euo pipefail
exe=$1 bin=$2 host=$3 version=$4
wine=${FERROWYND_WINE:-wine}
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
work=$(mktemp -d)
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# run NAME ARGS...: the Windows program with its output in $work/NAME.out and .err; its status in $rc.
run() {
  local name=$1; shift
  rc=0
  (cd "$work" && timeout 120 "$wine" "$work/alone/ferrowynd-cli.exe" "$@" </dev/null >"$name.out" 2>"$name.err") || rc=$?
}

mkdir "$work/alone"
cp "$exe" "$work/alone/ferrowynd-cli.exe"
cp "$bin/dnames.txt" "$work/alone/"

run version --version
[ "$rc" -eq 0 ] && [ "$(cat "$work/version.out")" = "ferrowynd-cli $version" ] ||
  fail "--version: status $rc, printed '$(cat "$work/version.out")'"

run simulated status --simulate --format csv
[ "$rc" -eq 0 ] || fail "status --simulate exited with $rc: $(cat "$work/simulated.err")"
[ "$(wc -l <"$work/simulated.out")" -gt 1 ] || fail "status --simulate printed no rows"
if grep -q $'\r' "$work/simulated.out"; then fail "status --simulate wrote CR characters"; fi
"$host/ferrowynd-cli" status --simulate --format csv </dev/null >"$work/simulated-linux.out" 2>/dev/null || true
cmp -s "$work/simulated.out" "$work/simulated-linux.out" ||
  fail "status --simulate differs from the Linux program's: $(diff "$work/simulated-linux.out" "$work/simulated.out" | head -5)"

run xref xref
[ "$rc" -eq 0 ] && grep -q QPS40 "$work/xref.out" || fail "xref beside dnames.txt: status $rc, no QPS40 line"

# No download here: it waits out the module's real restarts (minutes); download_tests cover it on a
# fake clock under Wine.

# The Linux simulator on loopback, without a portmapper: the clients name the port.
"$host/ferrowynd-sim" serve --port 0 --no-portmap >"$work/server.out" 2>"$work/server.err" &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^core channel port \([0-9]*\)$/\1/p' "$work/server.out")
  [ -n "$port" ] && grep -qx ready "$work/server.out" && break
  sleep 0.1
done
if [ -z "$port" ]; then
  fail "ferrowynd-sim serve did not start: $(cat "$work/server.err")"
else
  address="TCPIP0::127.0.0.1,$port::inst0::INSTR"
  run served status --visa-library builtin --address "$address" --format csv
  [ "$rc" -eq 0 ] || fail "status over VXI-11 exited with $rc: $(cat "$work/served.err")"
  timeout 60 "$host/ferrowynd-cli" status --visa-library builtin --address "$address" --format csv \
    </dev/null >"$work/served-linux.out" 2>"$work/served-linux.err" || fail "the Linux program's status failed"
  [ -s "$work/served.out" ] && cmp -s "$work/served.out" "$work/served-linux.out" ||
    fail "status over VXI-11 differs from the Linux program's: $(diff "$work/served-linux.out" "$work/served.out" | head -5)"
  run refused status --visa-library builtin --address "TCPIP0::127.0.0.1,1::inst0::INSTR"
  [ "$rc" -eq 1 ] || fail "status against a closed port exited with $rc, not 1"
fi

exit $failed
