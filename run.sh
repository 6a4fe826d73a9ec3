#!/usr/bin/env bash
# Installs what is missing, builds Release, and runs the main job on the bundled demo data.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
exec ./scripts/demo.sh build
