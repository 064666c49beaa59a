#!/usr/bin/env bash
# scripts/run with stand-ins for cmake and dpkg-query: it builds only the program it starts, keeps the
# compiler's output in its log (shown when the build fails), and says when it shows the simulated mainframe.
set -uo pipefail
root="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/stubs"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cat >"$work/stubs/dpkg-query" <<'STUB'
#!/usr/bin/env bash
echo "install ok installed"
STUB
# cmake: records its arguments; a build prints compiler chatter and leaves the programs as scripts.
cat >"$work/stubs/cmake" <<'STUB'
#!/usr/bin/env bash
echo "cmake $*" >>"$STUB_CALLS"
for i in $(seq 1 200); do echo "compiler chatter $i"; done
if [ "$1" = "--build" ]; then
  [ -n "${STUB_FAIL:-}" ] && { echo "error: boom in main.cpp"; exit 2; }
  mkdir -p "$2/bin"
  for p in ferrowynd ferrowynd-cli; do
    printf '#!/usr/bin/env bash\necho "ran %s $*"\n' "$p" >"$2/bin/$p"
    chmod +x "$2/bin/$p"
  done
fi
STUB
chmod +x "$work/stubs/"*

# run NAME [VAR=value...]: scripts/run in a clean environment; output in $work/NAME.out.
run() {
  local name="$1"; shift
  export STUB_CALLS="$work/$name.calls"
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PATH="$work/stubs:$PATH" STUB_CALLS="$STUB_CALLS" \
    FERROWYND_BUILD_DIR="$work/$name-build" "$@" "$root/scripts/run" >"$work/$name.out" 2>&1
}

run headless
status=$?
[ "$status" -eq 0 ] || fail "headless: exit status $status"
grep -q -- "--build $work/headless-build -j [0-9]* --target ferrowynd-cli ferrowynd_examples\$" "$work/headless.calls" \
  || fail "headless: not a build of the console program alone: $(cat "$work/headless.calls")"
grep -q "chatter" "$work/headless.out" && fail "headless: the compiler's output reached the terminal"
grep -q "chatter 200" "$work/headless-build/run.log" || fail "headless: the log lacks the compiler's output"
grep -q "SIMULATED mainframe" "$work/headless.out" || fail "headless: does not say the mainframe is simulated"
grep -q "^ran ferrowynd-cli status --simulate" "$work/headless.out" || fail "headless: the survey did not run"
lines=$(grep -vc "^ran " "$work/headless.out")
[ "$lines" -le 6 ] || fail "headless: $lines lines of its own"

run display DISPLAY=:99
grep -q -- "--target ferrowynd ferrowynd_examples\$" "$work/display.calls" \
  || fail "display: not a build of the window program alone: $(cat "$work/display.calls")"
grep -q "^ran ferrowynd --simulate\$" "$work/display.out" || fail "display: the window program did not start"

run broken STUB_FAIL=1
status=$?
[ "$status" -ne 0 ] || fail "broken: a failed build exited 0"
grep -q "error: boom in main.cpp" "$work/broken.out" || fail "broken: the log was not shown"
grep -q "$work/broken-build/run.log" "$work/broken.out" || fail "broken: the log file was not named"
grep -q "^ran " "$work/broken.out" && fail "broken: a program ran after a failed build"

if [ "$failures" -ne 0 ]; then
  for f in "$work"/*.out; do echo "--- $f"; cat "$f"; done
  exit 1
fi
echo "scripts/run: all checks passed"
