#!/usr/bin/env bash
# Builds the Urdu-English dictionary from data/ye: ye_dict.sh BUILD OUTDIR [NAME]. The English
# rules come first (words of both sides name them), then the pair's other sources in name order,
# then the English words; the UTF-8 sources are written in code page 1256.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
name=${3:-ye}
src=$(cd "$(dirname "$0")/../data/ye" && pwd)
mkdir -p "$out"
all=$(mktemp "$out/.ye-src.XXXXXX")
trap 'rm -f "$all"' EXIT
{
  cat "$src/en-forms.src" "$src/en-control.src"
  for f in "$src"/*.src; do
    case "$(basename "$f")" in en-forms.src|en-control.src|en-words.src) continue ;; esac
    cat "$f"
  done
  cat "$src/en-words.src"
} | sed "s|^@rows \([^/ ][^ ]*\)|@rows $src/\1|" > "$all"
"$build/tools/dictasm" --charset 1256 "$all" "$out" "$name"
