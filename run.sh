#!/usr/bin/env bash
# Installs what is missing, builds Release with what the main job needs (the tools and the
# installed system, not the tests), shows the build's progress, and runs the main job on the bundled
# demo data. The build's full log stays in build/run-build.log.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
mkdir -p build
log=build/run-build.log
: >"$log"

# Ninja's status lines "[N/M] ..." become one progress line: rewritten in place on a terminal, a
# line every tenth of the way otherwise.
progress() {
  local line done_ total shown=-1 tty=0
  [ -t 1 ] && tty=1
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    done_=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    [ "$total" -ge 10 ] || continue # the re-check of the build files before the build proper
    if [ "$tty" = 1 ]; then
      printf '\r  built %d of %d steps' "$done_" "$total"
    elif [ $((done_ * 10 / total)) -gt "$shown" ]; then
      shown=$((done_ * 10 / total))
      printf '  built %d of %d steps\n' "$done_" "$total"
    fi
  done
  [ "$tty" = 1 ] && printf '\n'
  return 0
}

echo "Building the tools and the installed system (Release, into build/; full log: $log)..."
if ! cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >>"$log" 2>&1; then
  echo "Configuring failed. The end of its log ($log):" >&2
  tail -n 60 "$log" >&2
  exit 1
fi
set +e
cmake --build build -j"$(nproc)" --target main_job 2>&1 | progress
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  echo "The build failed. The end of its log ($log):" >&2
  tail -n 60 "$log" >&2
  exit 1
fi
echo "Built. The demo follows."
echo
exec ./scripts/demo.sh build
