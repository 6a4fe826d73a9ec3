#!/usr/bin/env bash
# The style check over a small tree: a file that differs from .clang-format is named and fails the
# check, a file that follows it is not named, and a tree that follows it passes.
set -u
check=$1 style=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cp "$style" "$tree/.clang-format"
mkdir -p "$tree/lib" "$tree/build-test"
printf 'int f()\n{\n    return 1;\n}\n' > "$tree/lib/good.cpp"
printf 'int g( ) { return  2 ; }\n' > "$tree/lib/bad.cpp"
printf 'int h( ) { return  3 ; }\n' > "$tree/build-test/made.cpp"
out=$("$check" "$tree") && { echo "FAIL: passed with lib/bad.cpp"; exit 1; }
grep -qx '  lib/bad.cpp' <<<"$out" || { echo "FAIL: lib/bad.cpp not named:"; echo "$out"; exit 1; }
grep -q 'good.cpp\|made.cpp' <<<"$out" && { echo "FAIL: names a file it should not:"; echo "$out"; exit 1; }
clang-format -i "$tree/lib/bad.cpp"
"$check" "$tree" >/dev/null || { echo "FAIL: a formatted tree does not pass"; exit 1; }
echo "ok"
