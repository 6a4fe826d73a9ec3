#!/usr/bin/env bash
# bench_telvane_bus on the system installed from a build tree, named relative to the working folder
# and run in a fresh registry, gives its figures on the real engine; on a folder without the
# server, where those benchmarks cannot run, it reports them failed and exits 1.
#   telvane_bus_folder.sh BENCH CMAKE BUILD_DIR
set -u
bench=$1
cmake=$2
build=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/bus-folder.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir empty
"$cmake" --install "$build" --prefix inst >install.txt 2>&1 || { cat install.txt; exit 1; }
export KERROVA_REGISTRY_DIR="$work/registry" TELVANE_DATA_DIR="$work/data"
real='--benchmark_filter=BusVersusLibraryCall|DemoStoryRealEngine'

if ! VYR_BENCH_FOLDER=inst "$bench" "$real" >ok.txt 2>&1 || grep -q "ERROR OCCURRED" ok.txt \
  || ! grep -q "BusVersusLibraryCall.*median" ok.txt; then
  cat ok.txt
  echo "FAILED: the installed system gave no figures"
  exit 1
fi
if VYR_BENCH_FOLDER=empty "$bench" "$real" >bad.txt 2>&1; then
  cat bad.txt
  echo "FAILED: exit 0 though the benchmarks could not run"
  exit 1
fi
grep -q "ERROR OCCURRED" bad.txt || { cat bad.txt; echo "FAILED: no error reported"; exit 1; }
echo "ok"
