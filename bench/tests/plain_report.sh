#!/usr/bin/env bash
# A benchmark's report written into a file is plain text: no colour or other escape sequences.
#   plain_report.sh BENCH [ARGS...]
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/plain-report.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$@" >"$work/report.txt" 2>&1
rc=$?
[ "$rc" -eq 0 ] || { cat "$work/report.txt"; echo "FAILED: exit $rc"; exit 1; }
if grep -q $'\e' "$work/report.txt"; then
  cat -v "$work/report.txt"
  echo "FAILED: escape sequences in a report written into a file"
  exit 1
fi
echo "ok"
