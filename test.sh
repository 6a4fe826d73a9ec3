#!/usr/bin/env bash
# Installs what is missing, builds everything but the test programs (benchmarks too) in Release with
# warnings as errors, then builds Debug with AddressSanitizer and UBSan (warnings as errors too) and
# runs every test, and last checks that every C and C++ source follows .clang-format.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
# The compiler cache (deps.sh installs it) makes rebuilding unchanged sources cheap, also in another
# clone of the tree: paths below the tree's top are hashed as relative ones, and the build folder's
# own path is left out of the hash (line tables then name the folder that filled the cache).
if command -v ccache >/dev/null && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi
# Optimisation brings warnings of its own; the release build must have none. It builds everything
# a user runs, the benchmarks and the test helpers, but not the test programs: the sanitizer build
# compiles those (with warnings as errors too) and runs them.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DWERROR=ON -DBUILD_BENCH=ON -DBUILD_TESTS=OFF
cmake --build build-release -j"$(nproc)"
# fuzz.sh builds its targets with clang, everything else here is built with g++: clang's front end
# reads every source the fuzz targets are made of, so that a construct only g++ takes fails here and
# not first in a fuzzing run. Through the compiler cache an unchanged source costs next to nothing.
python3 scripts/clang-syntax.py build-clang
# Line tables are all the sanitizers' reports need (file and line of every frame); full debug
# information would make the build a good deal slower.
# The language model comes from the release build's optimised qolt-build (the sanitizer build's
# own qolt-build is run by its tests; over the whole text it would take minutes).
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DLINE_TABLES_ONLY=ON -DWERROR=ON \
  -DKV_MODEL_BUILD="$PWD/build-release"
cmake --build build-test -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The longest tests start first, so no core waits for one at the end: a fresh tree takes the
# durations of a CI run (.ci/test-costs.txt); ctest keeps them up to date from then on.
if [ ! -f build-test/Testing/Temporary/CTestCostData.txt ]; then
  mkdir -p build-test/Testing/Temporary
  cp .ci/test-costs.txt build-test/Testing/Temporary/CTestCostData.txt
fi
(cd build-test && ctest --no-tests=error --output-on-failure -j"$(nproc)" --timeout 300)
./scripts/format-check.sh
