#!/usr/bin/env bash
# The main job on data/: until the engine translates, it shows the newest capability that has landed.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
export KERROVA_REGISTRY_DIR=${KERROVA_REGISTRY_DIR:-$(mktemp -d)}
echo "== main job: the engine does not translate yet; running the newest landed capability on data/"
"$build/engine/shell/main/morvel" || true
