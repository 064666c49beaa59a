# Shared by scripts/run and scripts/test: the Debian packages the project needs, and the build.
# shellcheck shell=bash

FERROWYND_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FERROWYND_PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev libyaml-cpp-dev nlohmann-json3-dev
  fonts-liberation
  librsvg2-bin
)
# The accessibility check (tests/a11y) needs a D-Bus session, the AT-SPI bus and its Python bindings;
# the package check (scripts/check-package) man, lintian and the desktop entry's validator; the
# interoperability tests (tests/interop) pyvisa, the LXI tools, and the reference ONC RPC stack: rpcgen,
# libtirpc and rpcinfo (whose package brings the rpcbind daemon too: never started, see install_packages).
FERROWYND_TEST_PACKAGES=(xvfb xauth clang python3 python3-pyvisa python3-pyvisa-py lxi-tools
  rpcsvc-proto libtirpc-dev rpcbind
  dbus-daemon dbus-bin at-spi2-core python3-pyatspi gir1.2-atspi-2.0 python3-gi xdotool openbox
  man-db lintian desktop-file-utils file)

# The Windows console program (scripts/build-windows): the MinGW-w64 cross compiler, dpkg-source for
# yaml-cpp's Debian source package, and Wine to run the tests.
FERROWYND_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64 dpkg-dev debian-archive-keyring
  wine wine64 googletest nlohmann-json3-dev)

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

install_packages() {
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  echo "Installing Debian packages: $missing"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo="sudo"
    else
      echo "error: these Debian packages are missing and neither root nor sudo is available to install them:" >&2
      echo "  $missing" >&2
      echo "Install them with apt-get as root, then run this command again." >&2
      exit 1
    fi
  fi
  # No package's service is started by the install (rpcbind's daemon above all: the tests use only its
  # rpcinfo client): Debian's policy-rc.d says no for the time of the install, unless one is in place.
  local policy=/usr/sbin/policy-rc.d made_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null && $sudo chmod 755 "$policy" && made_policy=1
  fi
  local ok=1
  # shellcheck disable=SC2086
  { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing; } || ok=0
  [ "$made_policy" -eq 1 ] && $sudo rm -f "$policy"
  if [ "$ok" -eq 0 ]; then
    echo "error: apt-get could not install: $missing" >&2
    exit 1
  fi
}

# stage TEXT LOG COMMAND...: says TEXT on one line and runs COMMAND with its output appended to LOG;
# when it fails, shows the end of LOG and stops.
stage() {
  local text="$1" log="$2"; shift 2
  echo "$text"
  if ! "$@" >>"$log" 2>&1; then
    echo "error: that failed; the end of its log ($log) follows." >&2
    tail -n 60 "$log" >&2
    exit 1
  fi
}

# build DIR [cmake options...]
build_tree() {
  local dir="$1"; shift
  cmake -S "$FERROWYND_ROOT" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
