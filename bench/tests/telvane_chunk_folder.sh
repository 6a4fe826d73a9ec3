#!/usr/bin/env bash
# bench_telvane_chunk on a program folder named relative to the working folder gives its figures
# and exits 0; on a folder without the engine library, where a side cannot run, it exits 1. Given
# a build tree, it also runs the system installed from it, as the README says, in a fresh registry.
#   telvane_chunk_folder.sh BENCH STANDIN_LIBRARY [CMAKE BUILD_DIR]
set -u
bench=$1
standin=$2
cmake=${3:-}
build=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/chunk-folder.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/program/UrEn" "$work/empty"
printf '[FS]\nName=vada\n' >"$work/program/UrEn/UR-EN.din"
ln -s "$standin" "$work/program/libVyr.so"
cd "$work" || exit 1
export KERROVA_REGISTRY_DIR="$work/registry" TELVANE_DATA_DIR="$work/data"
unset VYR_BENCH_STANDIN

if ! VYR_BENCH_FOLDER=program "$bench" >ok.txt 2>&1 || grep -q "ERROR OCCURRED" ok.txt; then
  cat ok.txt
  echo "FAILED: a relative VYR_BENCH_FOLDER gave no figures"
  exit 1
fi
if VYR_BENCH_FOLDER=empty "$bench" >bad.txt 2>&1; then
  cat bad.txt
  echo "FAILED: exit 0 though a side could not run"
  exit 1
fi
grep -q "ERROR OCCURRED" bad.txt || { cat bad.txt; echo "FAILED: no error reported"; exit 1; }
if [ -n "$build" ]; then
  "$cmake" --install "$build" --prefix inst >install.txt 2>&1 || { cat install.txt; exit 1; }
  export KERROVA_REGISTRY_DIR="$work/fresh-registry"
  if ! VYR_BENCH_FOLDER=inst "$bench" >inst.txt 2>&1 || grep -q "ERROR OCCURRED" inst.txt; then
    cat inst.txt
    echo "FAILED: the installed system gave no figures"
    exit 1
  fi
fi
echo "ok"
