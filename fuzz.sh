#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given seconds (default 60).
# The committed seeds in fuzz/corpus/<target> are only read; what a run finds is merged into
# build-fuzz/corpus/<target> (kept minimal with -merge=1), which the next run starts from. Crash
# inputs go to fuzz/artifacts/<target>/ and make the script fail, also when the merge step finds
# them. A second argument runs only the targets whose names hold it.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)
secs=${1:-60}
only=${2:-}
./scripts/deps.sh fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_FUZZ=ON -DSANITIZE=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)"

# Every run gets a private TMPDIR, removed afterwards: a target that dies cannot clean up itself.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

status=0
for f in build-fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  name=${name#fuzz_}
  [ -z "$only" ] || [[ $name == *"$only"* ]] || continue
  seeds=$top/fuzz/corpus/$name
  grown=$top/build-fuzz/corpus/$name
  artifacts=$top/fuzz/artifacts/$name
  mkdir -p "$grown" "$artifacts"
  [ -d "$seeds" ] || seeds=""
  echo "== fuzz_$name for ${secs}s"
  run=$(mktemp -d "$scratch/run.XXXXXX")
  found=$run/found
  mkdir "$found"
  # New inputs land in $found; the seeds and the grown corpus are only read.
  if ! TMPDIR=$run "$f" -max_total_time="$secs" -timeout=10 -close_fd_mask=1 \
    -artifact_prefix="$artifacts/" "$found" "$grown" ${seeds:+"$seeds"}; then
    echo "fuzz_$name: a crash, see $artifacts" >&2
    status=1
  fi
  merged=$run/merged
  mkdir "$merged"
  if TMPDIR=$run "$f" -merge=1 -close_fd_mask=1 -artifact_prefix="$artifacts/" "$merged" "$grown" \
    "$found" >"$run/merge.log" 2>&1; then
    rm -rf "$grown" && mv "$merged" "$grown"
  else
    echo "fuzz_$name: the merge step failed (a crash among the new inputs?), see $artifacts" >&2
    tail -n 20 "$run/merge.log" >&2
    status=1
  fi
  rmdir "$artifacts" 2>/dev/null || true
  rm -rf "$run"
done
exit $status
