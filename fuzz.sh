#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given seconds (default 60).
# What a run finds is merged back into fuzz/corpus/<target> (kept minimal with -merge=1); crash
# inputs go to fuzz/artifacts/<target>/. A second argument runs only the targets whose names hold it.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)
secs=${1:-60}
only=${2:-}
./scripts/deps.sh fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_FUZZ=ON -DSANITIZE=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)"
status=0
for f in build-fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  name=${name#fuzz_}
  [ -z "$only" ] || [[ $name == *"$only"* ]] || continue
  corpus=$top/fuzz/corpus/$name
  artifacts=$top/fuzz/artifacts/$name
  mkdir -p "$corpus" "$artifacts"
  found=$(mktemp -d)
  echo "== fuzz_$name for ${secs}s"
  # New inputs land in $found; the corpus is only read. Targets' own output is dropped.
  "$f" -max_total_time="$secs" -timeout=10 -close_fd_mask=1 -artifact_prefix="$artifacts/" \
    "$found" "$corpus" || status=1
  merged=$(mktemp -d)
  if "$f" -merge=1 -close_fd_mask=1 -artifact_prefix="$artifacts/" "$merged" "$corpus" "$found" \
    >/dev/null 2>&1; then
    rm -rf "$corpus" && mv "$merged" "$corpus"
  else
    rm -rf "$merged"
  fi
  rmdir "$artifacts" 2>/dev/null || true
  rm -rf "$found"
done
exit $status
