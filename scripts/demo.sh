#!/usr/bin/env bash
# The main job on data/: builds the demo dictionary and runs the engine over the demo text.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
# The work folder stays, so the tools can be tried on what the demo built.
work=$(mktemp -d "${TMPDIR:-/tmp}/kerrova-demo.XXXXXX")
trap 'echo; echo "The demo'"'"'s files stay in $work (remove it when done; ./scripts/demo.sh $build makes a new one)."' EXIT
export KERROVA_REGISTRY_DIR="$work/registry"

echo "== demo dictionary: dictasm data/demo/demo.src"
echo "   The engine's dictionary is built from a text source; kfstool shows what the file system holds."
"$build/tools/dictasm" "$top/data/demo/demo.src" "$work" demo
"$build/tools/kfstool" stat "$work/demo.dem" | head -n 12 || true

echo
echo "== a stored word as a feature DAG, and a compiled rule with its decoded expressions"
echo "   What the engine knows of the word \"dogs\" and of one grammar rule, read back from the dictionary."
"$build/tools/dagprint" "$work/demo" eW dogs
"$build/tools/ruledump" "$work/demo" eR S_NP_VP

echo
echo "== demo lexicon: lexmake --register data/lexicon/urdu-english.txt, then lexdump"
echo "   The Urdu-English word list becomes a lexicon file, registered so the library finds it."
"$build/tools/lexmake" --register "$top/data/lexicon/urdu-english.txt" "$work/urdu-english.lex"
# Through a file: head leaving early would end lexdump with SIGPIPE and the demo with it.
"$build/tools/lexdump" "$work/urdu-english.lex" > "$work/urdu-english.dump"
head -n 20 "$work/urdu-english.dump"
"$build/tools/regtool" dump 'HKCU\Software\Kerrova\Lex' | head -n 12

echo
echo "== translation: the Urdu-English pair of data/ye (scripts/ye_dict.sh), morvel in mode T over the demo story"
"$top/scripts/ye_dict.sh" "$build" "$work/ye" ye >/dev/null
# The engine reads code page 1256, which has no Farsi yeh or Urdu full stop: writers use the
# Arabic yeh and '.'.
sed 's/ی/ي/g; s/۔/./g; s/؟/?/g; s/،/,/g' "$top/data/ye/demo/story.ur" | iconv -f UTF-8 -t WINDOWS-1256 > "$work/story-1256.txt"
set +e
(cd "$work" && "$build/engine/shell/main/morvel" "$work/ye/ye" tye story-1256.txt 0 1 0 A story.en >/dev/null)
echo "morvel exit code: $?"
set -e
iconv -f WINDOWS-1256 -t UTF-8 "$work/story.en" | tr -d '\r' > "$work/story-en.txt"
paste -d '|' "$top/data/ye/demo/story.ur" "$work/story-en.txt" | sed 's/|/\n    => /'

echo
echo "== vocabulary search: morvel DICT veu vocab.txt 0 1 0 A words.ic"
echo "   The words of a text that the dictionary lacks, listed per sentence."
cp "$top/data/demo/vocab.txt" "$work/vocab.txt"
set +e
(cd "$work" && "$build/engine/shell/main/morvel" "$work/demo" veu vocab.txt 0 1 0 A words.ic >/dev/null)
echo "morvel exit code: $?"
set -e
tr -d '\r' < "$work/words.ic"

echo
echo "== installed system: cmake --install, then the demo pair registered through VyrAPI_RegisterDictionary"
echo "   The system as a user installs it, and the Urdu-English pair it offers."
cmake --install "$build" --prefix "$work/install" >/dev/null
(cd "$work/install" && ./vyrctl register UrEn/UR-EN.din --locale EN && ./vyrctl systems && ./vyrctl languages)

echo
echo "== language and encoding guess: qolt-build makes the model from installed text and fetched language packs, langid-guess reads the demo texts"
echo "   Which language and encoding a file is in, as a translation request without them detects it."
cmake --build "$build" --target qolt-model >/dev/null
# Code page 1256 has no Farsi yeh or Urdu full stop: writers use the Arabic yeh and '.'.
sed 's/ی/ي/g; s/۔/./g; s/؟/?/g; s/،/,/g' "$top/data/demo/urdu.txt" | iconv -f UTF-8 -t WINDOWS-1256 > "$work/urdu-1256.txt"
"$build/tools/langid-guess" --install "$build" "$top/data/demo/demo.txt" "$top/data/demo/urdu.txt" "$work/urdu-1256.txt"
echo "-- with the Urdu-English system's source language as the hint (LANGID 32), as a request gives it"
"$build/tools/langid-guess" --install "$build" --hint 32 "$top/data/demo/urdu.txt" "$work/urdu-1256.txt"

echo
echo "== the translation road: vyrctl translate on the installed system (UTF-8 Urdu in, UTF-8 English out)"
head -n 3 "$top/data/ye/demo/story.ur" > "$work/story.txt"
set +e
(cd "$work/install" && ./vyrctl translate --pair ur-en --in "$work/story.txt" --ienc utf-8 --oenc utf-8 --out "$work/out.txt")
echo "vyrctl exit code: $?"
set -e
[ -f "$work/out.txt" ] && { echo "-- out.txt:"; cat "$work/out.txt"; }
echo "== the translation server: telvane-host sends the demo story through the bus-activated Telvane (a private session bus)"
set +e
XDG_DATA_HOME="$work/xdg" TELVANE_DATA_DIR="$work/telvane" timeout 600 \
  dbus-run-session -- "$work/install/tools/telvane-host" --markup "$top/data/demo/urdu.txt" 2>&1 | grep -v "fd limit\|ctivat\|Reloaded"
echo "telvane-host exit code: ${PIPESTATUS[0]}"
set -e
