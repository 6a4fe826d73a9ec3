#!/usr/bin/env bash
# Installs what is missing, builds Release (its log shown only when it fails), and runs the main
# job on the bundled demo data.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
mkdir -p build
log=build/run-build.log
echo "Building the system (Release, into build/); this takes a few minutes the first time..."
if ! { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build -j"$(nproc)"; } >"$log" 2>&1; then
  echo "The build failed. The end of its log ($log):" >&2
  tail -n 60 "$log" >&2
  exit 1
fi
echo "Built. The demo follows: each step says what it shows."
echo
exec ./scripts/demo.sh build
