#!/usr/bin/env bash
# The built manual pages render without a warning from man, and every line each program prints for
# the --help texts its page's template names stands in the rendered page.
# usage: man_pages_test.sh MAN_DIR TEMPLATE_DIR BIN_DIR
set -euo pipefail
man_dir=$1 templates=$2 bin=$3
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
trim() { sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//'; }

for program in ferrowynd ferrowynd-cli ferrowynd-sim; do
  page="$man_dir/$program.1"
  [ -f "$page.gz" ] || fail "$page.gz was not built"
  # What lintian runs on every page it finds.
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || true
  [ -z "$warnings" ] || fail "$program.1: man warns: $warnings"
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=250 man -E UTF-8 -l "$page" 2>/dev/null | trim)

  calls=()
  while IFS= read -r line; do
    case $line in
      '.\" @help-commands')
        for c in $("$bin/$program" --help | awk '/^Commands:/ { on = 1; next } on && /^$/ { exit } on { print $1 }'); do
          calls+=("$c --help")
        done ;;
      '.\" @help '*) calls+=("${line#'.\" @help '}") ;;
    esac
  done <"$templates/$program.1.in"
  [ ${#calls[@]} -gt 0 ] || fail "$program.1.in names no --help text"

  for call in "${calls[@]}"; do
    read -ra args <<<"$call"
    while IFS= read -r want; do
      [ -n "$want" ] || continue
      grep -Fxq -- "$want" <<<"$rendered" || fail "$program.1 lacks the line of '$program $call': $want"
    done < <("$bin/$program" "${args[@]}" | trim)
  done
done
exit $failed
