#!/usr/bin/env bash
# Fails when a C or C++ source of the tree differs from .clang-format, listing each such file.
# scripts/format-check.sh [TREE]   (the tree this script is in when none is named)
# Fix one with `clang-format -i FILE`. Build folders are not part of the tree.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
command -v clang-format >/dev/null || { echo "clang-format is not installed (scripts/deps.sh)"; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' '*.c' '*.inc' '*.hpp'; }
else
  list() { find . -path './build*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \
           -o -name '*.inc' -o -name '*.hpp' \) -printf '%P\0'; }
fi
# clang-format takes the files in batches; each batch writes the names it finds to a file of its
# own in a private folder, so that parallel answers never mix. A batch clang-format cannot check
# counts whole.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
list |
  xargs -0 -r -n 40 -P "$(nproc)" sh -c '
    work=$1; shift
    out=$(clang-format --dry-run -Werror "$@" 2>&1) && exit 0
    names=$(printf "%s\n" "$out" |
            sed -nE "s/^(.+):[0-9]+:[0-9]+: error: code should be clang-formatted.*/\1/p" | sort -u)
    [ -n "$names" ] || names=$(printf "%s\n" "$@")
    printf "%s\n" "$names" > "$(mktemp "$work/batch.XXXXXX")"' sh "$work"
bad=$(find "$work" -name 'batch.*' -exec cat {} + | sort -u)
if [ -n "$bad" ]; then
  echo "These files differ from .clang-format (clang-format -i FILE):"
  printf '%s\n' "$bad" | sed 's/^/  /'
  echo "$(printf '%s\n' "$bad" | wc -l) file(s)"
  exit 1
fi
echo "Every C and C++ source follows .clang-format."
