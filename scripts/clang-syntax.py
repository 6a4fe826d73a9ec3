#!/usr/bin/env python3
"""Runs every source that fuzz.sh compiles through clang's front end, making no code.

    clang-syntax.py [BUILD]     BUILD: the folder of a clang configuration (default build-clang)

The fuzz targets are built with clang, the rest with g++: a construct only g++ takes would first show
when someone runs fuzz.sh. This configures BUILD as fuzz.sh configures its build, makes the sources
the build generates, and checks the compile command of every object the fuzz targets (and lexmake,
which makes their seeds) are linked from with -fsyntax-only, through ccache where it is installed,
so that an unchanged source costs next to nothing the next time. Prints the errors and exits 1 when
a source fails.
"""
import json
import os
import shlex
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent


def configure(build):
    env = dict(os.environ, CC="clang", CXX="clang++")
    # fuzz.sh's configuration.
    subprocess.run(["cmake", "-S", str(TOP), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DBUILD_FUZZ=ON", "-DSANITIZE=ON", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"],
                   env=env, stdout=subprocess.DEVNULL, check=True)
    # Sources include what the build generates (tables made by a program of its own).
    targets = subprocess.run(["ninja", "-C", str(build), "-t", "targets", "all"], capture_output=True, text=True,
                             check=True).stdout
    made = sorted({line.split(": ")[0] for line in targets.splitlines()
                   if line.endswith(": CUSTOM_COMMAND") and not line.startswith("/")
                   and line.split(": ")[0].endswith((".inc", ".h", ".hpp", ".c", ".cpp"))})
    if made:
        r = subprocess.run(["ninja", "-C", str(build)] + made, capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"making {' '.join(made)} failed:\n{r.stdout}{r.stderr}")


def fuzz_objects(build):
    """The objects the fuzz targets and lexmake are linked from."""
    inputs = subprocess.run(["ninja", "-C", str(build), "-t", "inputs", "fuzzers", "lexmake"], capture_output=True,
                            text=True, check=True).stdout
    return {line for line in inputs.splitlines() if line.endswith(".o")}


def syntax_command(entry, cache):
    """The entry's compile command with -fsyntax-only in place of the object it writes, and that object."""
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = []
    obj = None
    skip = None
    for w in words:
        if skip:
            if skip == "-o":
                obj = w
            skip = None
        elif w in ("-o", "-MF", "-MT", "-MQ"):
            skip = w
        # Debug information is made by the back end; asking for it would also tie the cached
        # result to the build folder.
        elif w not in ("-c", "-MD", "-MMD") and not w.startswith("-g"):
            out.append(w)
    return ([cache] if cache else []) + out[:1] + ["-fsyntax-only"] + out[1:], obj


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else TOP / "build-clang").resolve()
    configure(build)
    entries = json.loads((build / "compile_commands.json").read_text())
    wanted = fuzz_objects(build)
    cache = shutil.which("ccache")
    seen = set()
    jobs = []
    for e in entries:
        cmd, obj = syntax_command(e, cache)
        # A source several targets compile (with their own flags) is checked once.
        if obj in wanted and e["file"] not in seen:
            seen.add(e["file"])
            jobs.append((e["directory"], e["file"], cmd))

    def check(job):
        folder, source, cmd = job
        r = subprocess.run(cmd, cwd=folder, capture_output=True, text=True)
        return source, r.returncode, r.stderr

    failed = 0
    with ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        for source, code, err in pool.map(check, jobs):
            if code != 0:
                failed += 1
                sys.stderr.write(f"clang refuses {os.path.relpath(source, TOP)}:\n{err}\n")
    print(f"clang's front end: {len(jobs)} sources, {failed} refused")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
