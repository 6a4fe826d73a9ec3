#!/usr/bin/env bash
# The main job on data/: installs the system, translates the demo story by the translation road and
# shows it beside the Urdu, then checks that the server's road in-process and the server on the
# session bus give the same English. What a developer inspects on the way (the dictionary file
# system, a stored word and rule, the lexicon, the engine run directly, the vocabulary search, the
# language guess) goes to the work folder's demo.log.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
# The work folder stays, so the tools can be tried on what the demo built.
work=$(mktemp -d "${TMPDIR:-/tmp}/kerrova-demo.XXXXXX")
log="$work/demo.log"
trap 'echo; echo "The demo'"'"'s files and its log stay in $work (remove it when done)."' EXIT
export KERROVA_REGISTRY_DIR="$work/registry"
export TELVANE_DATA_DIR="$work/telvane"
export XDG_DATA_HOME="$work/xdg"
story="$top/data/ye/demo/story.ur"
inst="$work/install"

# A command and everything it prints, into the log.
inspect() {
  { echo; echo "\$ $*"; } >>"$log"
  "$@" >>"$log" 2>&1 || echo "(exit code $?)" >>"$log"
}
# Lines without CR, markup entities or surrounding blanks, for comparing what the roads gave.
plain() {
  tr -d '\r' | sed 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&amp;/\&/g; s/^[[:blank:]]*//; s/[[:blank:]]*$//'
}

echo "Installing the system into $inst and registering the Urdu-English pair..."
inspect cmake --install "$build" --prefix "$inst"
inspect "$inst/vyrctl" register "$inst/UrEn/UR-EN.din" --locale EN
inspect "$inst/vyrctl" systems
[ -s "$inst/UrEn/UR-EN.din" ] || { echo "The install failed; see $log." >&2; exit 1; }

echo
echo "The demo story ($story) translated by vyrctl translate:"
echo
if ! "$inst/vyrctl" translate --pair ur-en --in "$story" --ienc utf-8 --oenc utf-8 \
  --out "$work/story.en" >>"$log" 2>&1; then
  echo "vyrctl translate failed; see $log." >&2
  exit 1
fi
plain <"$work/story.en" >"$work/road-vyrctl.txt"
paste -d '\t' "$story" "$work/road-vyrctl.txt" | while IFS=$'\t' read -r ur en; do
  printf '  %s\n      %s\n' "$ur" "$en"
done

# One chunk per paragraph, as a host sends a document (and as telvane-host does): a pronoun is read
# by the sentences before it in its chunk.
same=0
first=1
awk -v RS= '{ printf "%s%c", $0, 0 }' "$story" | while IFS= read -r -d '' paragraph; do
  [ "$first" = 1 ] || echo
  first=0
  "$inst/tools/telvane-tool" chunk --src ur --tgt en "$paragraph" 2>>"$log" |
    sed -n '/<Translation>/,/<\/Translation>/{s:.*<Translation>::;s:</Translation>.*::;p;}' | plain
done >"$work/road-telvane-tool.txt" || true
dbus-run-session -- "$inst/tools/telvane-host" "$story" 2>>"$log" | plain >"$work/road-bus.txt" || true

echo
compare() {
  if cmp -s "$work/road-vyrctl.txt" "$2"; then
    echo "  $1: the same English"
  else
    echo "  $1: DIFFERENT English (diff in $log)"
    { echo; echo "vyrctl against $1:"; diff "$work/road-vyrctl.txt" "$2"; } >>"$log" || true
    same=1
  fi
}
echo "The same story by the other roads:"
echo "  vyrctl translate (the engine manager's road): the English above"
compare "telvane-tool chunk (the server's road, in-process)" "$work/road-telvane-tool.txt"
compare "telvane-host (the Telvane server on a private session bus)" "$work/road-bus.txt"

# What a developer inspects: the log only.
{
  echo
  echo "== inspection: the demo dictionary, a stored word and rule, the lexicon, the engine run directly"
} >>"$log"
inspect "$build/tools/dictasm" "$top/data/demo/demo.src" "$work" demo
inspect "$build/tools/kfstool" stat "$work/demo.dem"
inspect "$build/tools/dagprint" "$work/demo" eW dogs
inspect "$build/tools/ruledump" "$work/demo" eR S_NP_VP
inspect "$build/tools/lexmake" --register "$top/data/lexicon/urdu-english.txt" "$work/urdu-english.lex"
inspect "$build/tools/lexdump" "$work/urdu-english.lex"
inspect "$build/tools/regtool" dump 'HKCU\Software\Kerrova\Lex'
# The engine reads code page 1256, which has no Farsi yeh or Urdu full stop: writers use the
# Arabic yeh and '.' (the Urdu question mark and comma are the page's own).
sed 's/ی/ي/g; s/۔/./g' "$story" | iconv -f UTF-8 -t WINDOWS-1256 >"$work/story-1256.txt"
(cd "$work" && inspect "$inst/tools/morvel" "$inst/UrEn/vada" tye story-1256.txt 0 1 0 A story-morvel.en)
[ -f "$work/story-morvel.en" ] && iconv -f WINDOWS-1256 -t UTF-8 "$work/story-morvel.en" >>"$log"
cp "$top/data/demo/vocab.txt" "$work/vocab.txt"
(cd "$work" && inspect "$build/engine/main/morvel" "$work/demo" veu vocab.txt 0 1 0 A words.ic)
[ -f "$work/words.ic" ] && tr -d '\r' <"$work/words.ic" >>"$log"
inspect "$inst/vyrctl" vocab --pair ur-en --in "$story" --out "$work/vocab-words.txt"
[ -f "$work/vocab-words.txt" ] && cat "$work/vocab-words.txt" >>"$log"
inspect "$build/tools/langid-guess" --install "$build" "$top/data/demo/demo.txt" "$top/data/demo/urdu.txt"
inspect "$build/tools/langid-guess" --install "$build" --hint 32 "$top/data/demo/urdu.txt"

echo
echo "The language and encoding the system recognises in the story (vyrctl guess):"
"$inst/vyrctl" guess --in "$story" 2>>"$log" | sed 's/^/  /' || true
echo
echo "Inspection output (dictionary, lexicon, direct engine runs, language guess): $log"
exit "$same"
