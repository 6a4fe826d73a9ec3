#!/usr/bin/env bash
# The main job on data/: builds the demo dictionary and runs the engine over the demo text.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KERROVA_REGISTRY_DIR="$work/registry"

echo "== demo dictionary: dictasm data/demo/demo.src"
"$build/tools/dictasm" "$top/data/demo/demo.src" "$work" demo
"$build/tools/kfstool" stat "$work/demo.dem" | head -n 12 || true

echo
echo "== a stored word as a feature DAG, and a compiled rule with its decoded expressions"
"$build/tools/dagprint" "$work/demo" eW dogs
"$build/tools/ruledump" "$work/demo" eR S_NP_VP

echo
echo "== demo lexicon: lexmake --register data/lexicon/urdu-english.txt, then lexdump"
"$build/tools/lexmake" --register "$top/data/lexicon/urdu-english.txt" "$work/urdu-english.lex"
"$build/tools/lexdump" "$work/urdu-english.lex" | head -n 20
"$build/tools/regtool" dump 'HKCU\Software\Kerrova\Lex' | head -n 12

echo
echo "== morvel on the demo text (the engine does not translate yet: the newest landed step runs)"
cp "$top/data/demo/demo.txt" "$work/in.txt" 2>/dev/null || printf 'The house is big.\r\nA man sees the house.\r\n' > "$work/in.txt"
set +e
(cd "$work" && "$build/engine/shell/main/morvel" "$work/demo" peu in.txt 0 1)
echo "morvel exit code: $?"
set -e

echo
echo "== vocabulary search: morvel DICT veu vocab.txt 0 1 0 A words.ic lists the words the dictionary lacks"
cp "$top/data/demo/vocab.txt" "$work/vocab.txt"
set +e
(cd "$work" && "$build/engine/shell/main/morvel" "$work/demo" veu vocab.txt 0 1 0 A words.ic >/dev/null)
echo "morvel exit code: $?"
set -e
tr -d '\r' < "$work/words.ic"

echo
echo "== installed system: cmake --install, then the demo pair registered through VyrAPI_RegisterDictionary"
cmake --install "$build" --prefix "$work/install" >/dev/null
(cd "$work/install" && ./vyrctl register UrEn/UR-EN.din --locale EN && ./vyrctl systems && ./vyrctl languages)
