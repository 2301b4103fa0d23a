#!/usr/bin/env bash
# Renders each manual page as man shows it and fails on any warning:
#   render_man.sh PAGE...
# man -l must exit 0 and print the page's name and sections; groff, when it is there, must
# format the page for a UTF-8 terminal with every warning on (-ww) and say nothing.
set -euo pipefail
[[ $# -gt 0 ]] || { echo "usage: $0 PAGE..." >&2; exit 2; }
failed=0
for page in "$@"; do
  name=$(basename "$page" .1)
  if ! text=$(MANWIDTH=80 man -l "$page" 2>&1 | cat; exit "${PIPESTATUS[0]}"); then
    echo "$page: man -l failed:" >&2
    echo "$text" >&2
    failed=1
    continue
  fi
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES "SEE ALSO"; do
    if ! grep -q "^$section\$" <<<"$text"; then
      echo "$page: no $section section as rendered" >&2
      failed=1
    fi
  done
  if ! grep -q "^ *$name - " <<<"$text"; then
    echo "$page: the NAME line does not start with \"$name - \"" >&2
    failed=1
  fi
  # A line wider than the terminal means an unbreakable run (an example too long, say). Wide
  # (CJK) characters take two columns.
  wide=$(python3 -c '
import sys, unicodedata
for line in sys.stdin.read().splitlines():
    if sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line) > 80:
        print(line)' <<<"$text")
  if [[ -n $wide ]]; then
    echo "$page: lines wider than 80 columns:" >&2
    echo "$wide" >&2
    failed=1
  fi
  if command -v groff >/dev/null; then
    warnings=$(groff -k -man -Tutf8 -ww -z "$page" 2>&1) || true
    if [[ -n $warnings ]]; then
      echo "$page: groff warns:" >&2
      echo "$warnings" >&2
      failed=1
    fi
  fi
done
exit $failed
