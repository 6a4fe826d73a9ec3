#!/usr/bin/env bash
# Runs every command README.md shows, as written and in the README's order, in a folder laid out
# like the repository after ./run.sh: the sources, build/ (the tree under test), and the out/ and
# inst/ folders the README's commands make. A command that fails fails the test with its output.
#   readme_commands.sh SOURCE_DIR BINARY_DIR [--list] [--help-examples]
# --list prints the commands found and what becomes of each, without running them.
# --help-examples runs the examples each program's --help shows instead, each program's in a fresh
# folder as ./run.sh leaves it (no out/, no inst/, an empty registry): an example makes what it
# needs or runs the command it names first.
set -uo pipefail
src=$(cd "$1" && pwd)
bin=$(cd "$2" && pwd)
list="" help=""
for opt in "${@:3}"; do
  case "$opt" in
    --list) list=1 ;;
    --help-examples) help=1 ;;
    *) echo "readme_commands.sh: unknown option $opt" >&2; exit 2 ;;
  esac
done

# Lines of the README's code blocks (indented by four blanks) that are commands: the first word
# is a program path or a program a user types. A quoted argument running over several lines joins
# them. Comments after two blanks and '#' are dropped.
commands() {
  awk '
    function quotes(s,   t) { t = s; return gsub(/\047/, "", t) }
    /^    / {
      line = substr($0, 5)
      if (pending == "") sub(/^ +/, "", line)
      if (pending != "") {
        pending = pending "\n" line
        if (quotes(line) % 2 == 1) { print pending; print "\036"; pending = "" }
        next
      }
      if (line !~ /^(build\/|inst\/|\.\/|cmake |ctest |echo |printf |python3 |dbus-run-session |mkdir |cp )/) next
      sub(/  +# .*$/, "", line)
      if (quotes(line) % 2 == 1) { pending = line; next }
      print line; print "\036"
      next
    }
    { if (pending != "") { print pending; print "\036"; pending = "" } }
  ' "$src/README.md"
}

# Why a command is not run here, or nothing when it is.
skip_reason() {
  case "$1" in
    ./run.sh* | ./test.sh*) echo "the whole build and demo, or the whole suite this test is part of" ;;
    ./fuzz.sh*) echo "builds the fuzz targets with another compiler" ;;
    *build-bench*) echo "the benchmarks are a build of their own" ;;
    "ctest --test-dir build-test"*) echo "the test suite itself" ;;
    *" connect "* | *--remote*) echo "needs a gateway server" ;;
    *"qolt-build "*" -o build/"* | *qolt-model*) echo "rewrites the build tree's language model, which other tests read" ;;
    *langid-eval*)
      [ -x "$bin/tools/langid-eval" ] || echo "langid-eval is built only with CLD2 and uchardet"
      [ -s "$bin/tools/qolt.dat" ] || echo "no model: ./run.sh or --target qolt-model makes it" ;;
    *langid-guess*) [ -s "$bin/tools/qolt.dat" ] || echo "no model: ./run.sh or --target qolt-model makes it" ;;
  esac
}

work=$(mktemp -d "${TMPDIR:-/tmp}/readme-commands.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Debian's python3, which has python3-dbus, before any other on the PATH.
export PATH="/usr/bin:$PATH"

# A folder as ./run.sh leaves it, with a registry, data folders and home of its own: `root`.
fresh_root() {
  local at="$work/$1" f name
  root="$at/root"
  mkdir -p "$root" "$at/tmp" "$at/home"
  for f in "$src"/* "$src"/.[!.]*; do
    name=$(basename "$f")
    case "$name" in build | build-* | .git) continue ;; esac
    [ -e "$f" ] && ln -s "$f" "$root/$name"
  done
  ln -s "$bin" "$root/build"
  export KERROVA_REGISTRY_DIR="$at/registry"
  export XDG_DATA_HOME="$at/xdg"
  export TELVANE_DATA_DIR="$at/telvane"
  export TMPDIR="$at/tmp"
  export HOME="$at/home"
}

# The command lines of the examples a program's --help shows: the lines indented by two blanks
# after a line starting "Example", whose first word is a program or a path to one.
help_commands() {
  "$1" --help 2>&1 | awk '
    /^Example/ { on = 1; next }
    on && /^  [^ ]/ {
      line = substr($0, 3)
      if (line !~ /^(build\/|inst\/|cmake |cc |echo |printf |dbus-run-session |mkdir |cp )/) next
      sub(/  +# .*$/, "", line)
      print line; print "\036"
      next
    }
    { on = on && /^  / }
  '
}

failed=0 ran=0 skipped=0
# Runs the commands of standard input in `root`, one after another.
run_commands() {
  local chunk cmd why out rc
  while IFS= read -r -d $'\036' chunk; do
    cmd=${chunk#$'\n'}
    cmd=${cmd%$'\n'}
    [ -n "$cmd" ] || continue
    why=$(skip_reason "$cmd")
    if [ -n "$list" ]; then
      printf '%s\t%s\n' "${why:-run}" "$cmd"
      continue
    fi
    if [ -n "$why" ]; then
      skipped=$((skipped + 1))
      echo "skipped ($why): $cmd"
      continue
    fi
    ran=$((ran + 1))
    # Each command in a session of its own, as typed in a terminal: an engine it starts at idle
    # priority then yields to the command's own work only, not to the tests running alongside.
    out=$(cd "$root" && setsid -w timeout 600 bash -c "$cmd" </dev/null 2>&1)
    rc=$?
    if [ "$rc" -ne 0 ]; then
      failed=$((failed + 1))
      echo "FAILED (exit $rc): $cmd"
      printf '%s\n' "$out" | tail -n 20 | sed 's/^/    /'
    else
      echo "ok: $cmd"
    fi
  done
}

if [ -n "$help" ]; then
  programs=0
  for prog in "$bin"/tools/* "$bin/engine/main/morvel" "$bin/server/com/Telvane"; do
    [ -f "$prog" ] && [ -x "$prog" ] || continue
    name=$(basename "$prog")
    case "$name" in *.so | *_test | *_tests) continue ;; esac # the test programs built beside the tools
    programs=$((programs + 1))
    examples=$(help_commands "$prog")
    if [ -z "$examples" ]; then
      failed=$((failed + 1))
      echo "FAILED: $name --help shows no example"
      continue
    fi
    [ -n "$list" ] && echo "# $name"
    fresh_root "$name"
    run_commands < <(printf '%s' "$examples")
  done
  [ -n "$list" ] && exit 0
  echo "$programs programs: $ran examples run, $skipped skipped, $failed failed"
  [ "$programs" -gt 15 ] || { echo "too few programs found in $bin"; exit 1; }
  [ "$failed" -eq 0 ]
  exit
fi

# Command lines that Markdown shows as text: an indented line right after a paragraph's line (no
# blank line between) continues the paragraph instead of starting a code block.
as_text() {
  awk '
    /^    / {
      if (!code && prev != "" && $0 ~ /^ +(build\/|inst\/|\.\/|scripts\/|cmake |ctest |printf |mkdir )/)
        print NR ": " $0
      code = code || prev == ""
      prev = $0
      next
    }
    { code = 0; prev = $0 }
  ' "$src/README.md"
}

fresh_root readme
run_commands < <(commands)
[ -n "$list" ] && exit 0
text=$(as_text)
if [ -n "$text" ]; then
  failed=$((failed + 1))
  echo "FAILED: commands of README.md that follow a paragraph without a blank line, shown as text:"
  printf '%s\n' "$text" | sed 's/^/    /'
fi
echo "$ran commands run, $skipped skipped, $failed failed"
[ "$ran" -gt 20 ] || { echo "too few commands found in README.md"; exit 1; }
[ "$failed" -eq 0 ]
