#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given seconds (default 60).
# The committed seeds in fuzz/corpus/<target> are only read; what a run finds is merged into
# build-fuzz/corpus/<target> (kept minimal with -merge=1), which the next run starts from. Crash
# inputs go to fuzz/artifacts/<target>/ and make the script fail, also when the merge step finds
# them; a merge step that fails or keeps nothing also fails the script and leaves the corpus with
# the new inputs added. A second argument runs only the targets whose names hold it.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)
secs=${1:-60}
only=${2:-}
./scripts/deps.sh fuzz
# The compiler cache makes a rebuild of unchanged sources cheap, in this clone or another.
if command -v ccache >/dev/null && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_FUZZ=ON -DSANITIZE=ON >/dev/null
# Only what the run needs: every target, or those the second argument names, and lexmake for seeds.
targets=(fuzzers)
if [ -n "$only" ]; then
  mapfile -t targets < <(cmake --build build-fuzz --target help | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' |
    grep -F -- "$only" || true)
  [ ${#targets[@]} -gt 0 ] || { echo "no fuzz target's name holds \"$only\"" >&2; exit 2; }
  targets+=(lexmake)
fi
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

# Every run gets a private TMPDIR, removed afterwards: a target that dies cannot clean up itself.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

# Seeds that are binary files are never committed: they are built here by our own writers into
# build-fuzz/seeds/<target>, read like the committed ones. fuzz_lexicon_files opens a lexicon when
# its first byte is odd: one of each kind (Arabic-script and Latin, plain and scrambled, with
# domains, stems, inflections and paradigms).
lexicon_seeds() {
  local out=$top/build-fuzz/seeds/lexicon_files work kind
  rm -rf "$out"
  mkdir -p "$out"
  work=$(mktemp -d "$scratch/lex.XXXXXX")
  grep -v '^#' data/lexicon/arabic-english.txt >"$work/arabic.txt"
  sed '1a !scrambled' "$work/arabic.txt" >"$work/scrambled.txt"
  awk '!/^#/ && n++ < 80' data/lexicon/urdu-english.txt >"$work/urdu.txt"
  printf '%s\n' '!language 254' '!domains MED;LAW' 'bank | ATTRIB | Noun' \
    'bank | D-MEANING | Noun | 0x3 | bank' 'bank | MEANING | Noun | 0x80001000 | deposit' \
    'bank | STEM | Verb | bank' 'bank | INFLECT | Noun | banks' 'bank | USE | Noun | LOCATION+MONEY' \
    'run | ATTRIB | Verb' 'run | ALT_FORM | Verb | ran' 'fast | ATTRIB | Adjective+Adverb' >"$work/english.txt"
  for kind in arabic scrambled urdu english; do
    KERROVA_REGISTRY_DIR=$work build-fuzz/tools/lexmake "$work/$kind.txt" "$work/$kind.lex"
    { printf '\001'; cat "$work/$kind.lex"; } >"$out/$kind"
  done
}
lexicon_seeds

status=0
# Targets start by absolute path: some change folder before the merge step runs them again.
for f in "$top"/build-fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  name=${name#fuzz_}
  [ -z "$only" ] || [[ $name == *"$only"* ]] || continue
  seeds=$top/fuzz/corpus/$name
  grown=$top/build-fuzz/corpus/$name
  artifacts=$top/fuzz/artifacts/$name
  mkdir -p "$grown" "$artifacts"
  built=$top/build-fuzz/seeds/$name
  [ -d "$seeds" ] || seeds=""
  [ -d "$built" ] || built=""
  echo "== fuzz_$name for ${secs}s"
  run=$(mktemp -d "$scratch/run.XXXXXX")
  found=$run/found
  mkdir "$found"
  # New inputs land in $found; the seeds and the grown corpus are only read.
  if ! TMPDIR=$run "$f" -max_total_time="$secs" -timeout=10 -close_fd_mask=1 \
    -artifact_prefix="$artifacts/" "$found" "$grown" ${seeds:+"$seeds"} ${built:+"$built"}; then
    echo "fuzz_$name: a crash, see $artifacts" >&2
    status=1
  fi
  merged=$run/merged
  mkdir "$merged"
  if TMPDIR=$run "$f" -merge=1 -close_fd_mask=1 -artifact_prefix="$artifacts/" "$merged" "$grown" \
    "$found" >"$run/merge.log" 2>&1 && [ -n "$(ls -A "$merged")" ]; then
    rm -rf "$grown" && mv "$merged" "$grown"
  elif [ -z "$(ls -A "$found")" ] && [ -z "$(ls -A "$grown")" ]; then
    : # nothing found, nothing to keep
  else
    # The grown corpus stays, with the new inputs added: a merge that kept nothing lost them.
    cp -rn "$found"/. "$grown"/
    echo "fuzz_$name: the merge step failed or kept nothing (a crash among the new inputs?);" \
      "the corpus is kept with the new inputs, see $artifacts" >&2
    tail -n 20 "$run/merge.log" >&2
    status=1
  fi
  rmdir "$artifacts" 2>/dev/null || true
  rm -rf "$run"
done
exit $status
