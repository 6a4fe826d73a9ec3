#!/usr/bin/env bash
# Installs the Debian packages the build needs, saying which ones it installs.
set -euo pipefail
need=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libdb5.3++-dev libsqlite3-dev libicu-dev sqlite3 libsdbus-c++-dev dbus python3-dbus
      zlib1g-dev libcld2-dev libuchardet-dev libclang-rt-14-dev unzip clang-format lld clang ccache)
# The translation benchmark's peer (Urdu to Hindi), for the benchmarks only.
[ "${1:-}" = bench ] && need+=(apertium-urd-hin)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
