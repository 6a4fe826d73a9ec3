#!/usr/bin/env bash
# bench_vyr_road on the system installed from a build tree (VYR_BENCH_FOLDER, relative to the
# working folder): with its pair registered it gives figures and exits 0; with none registered,
# where every road fails, it reports the benchmarks failed and exits 1.
#   vyr_road_folder.sh BENCH CMAKE BUILD_DIR
set -u
bench=$1
cmake=$2
build=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/road-folder.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
"$cmake" --install "$build" --prefix inst >install.txt 2>&1 || { cat install.txt; exit 1; }
export KERROVA_REGISTRY_DIR="$work/registry" VYR_BENCH_FOLDER=inst
only='--benchmark_filter=RoadOverhead/1'

if "$bench" "$only" >bad.txt 2>&1; then
  cat bad.txt
  echo "FAILED: exit 0 though no system is registered"
  exit 1
fi
grep -q "ERROR OCCURRED" bad.txt || { cat bad.txt; echo "FAILED: no error reported"; exit 1; }
inst/vyrctl register inst/UrEn/UR-EN.din >register.txt 2>&1 || { cat register.txt; exit 1; }
if ! "$bench" "$only" >ok.txt 2>&1 || grep -q "ERROR OCCURRED" ok.txt || ! grep -q "road_ms" ok.txt; then
  cat ok.txt
  echo "FAILED: the registered system gave no figures"
  exit 1
fi
echo "ok"
