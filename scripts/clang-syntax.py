#!/usr/bin/env python3
"""Runs every source that fuzz.sh compiles through clang's front end, making no code.

    clang-syntax.py [BUILD]     BUILD: the folder of a clang configuration (default build-clang)

The fuzz targets are built with clang, the rest with g++: a construct only g++ takes would first show
when someone runs fuzz.sh. This configures BUILD as fuzz.sh configures its build, makes the sources
the build generates, and checks the compile command of every object the fuzz targets (and lexmake,
which makes their seeds) are linked from with -fsyntax-only, through ccache where it is installed.
Prints the errors and exits 1 when a source fails.

A source whose preprocessed text and flags clang has already taken is not read again: .ci/clang-checked.txt
holds a digest of each source that passed (its preprocessed text and its flags, with the tree's and the
build folder's paths left out), and a run that passes writes the digests of what it checked there. So a
fresh clone, with no compiler cache to draw on, still checks only the sources whose text changed since
the digests were committed; preprocessing is a fifth of the cost of the front end.
"""
import hashlib
import json
import os
import shlex
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
CHECKED = TOP / ".ci" / "clang-checked.txt"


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


def digest(folder, cmd, build, version):
    """A digest of what decides clang's verdict on one source: its flags and its preprocessed text."""
    words = [w for w in cmd if w != "-fsyntax-only"]
    if words and os.path.basename(words[0]) == "ccache":
        words = words[1:]
    r = subprocess.run(words + ["-E", "-P"], cwd=folder, capture_output=True)
    if r.returncode != 0:
        return None
    h = hashlib.sha256(version)
    # Longest first: the build folder may lie inside the tree.
    places = sorted({str(build).encode(), str(TOP).encode()}, key=len, reverse=True)
    for part in [" ".join(words[1:]).encode(), r.stdout]:
        for i, place in enumerate(places):
            part = part.replace(place, b"@%d@" % i)
        h.update(part)
        h.update(b"\0")
    return h.hexdigest()


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else TOP / "build-clang").resolve()
    configure(build)
    entries = json.loads((build / "compile_commands.json").read_text())
    wanted = fuzz_objects(build)
    cache = shutil.which("ccache")
    version = subprocess.run(["clang++", "--version"], capture_output=True, check=True).stdout
    seen = set()
    jobs = []
    for e in entries:
        cmd, obj = syntax_command(e, cache)
        # A source several targets compile (with their own flags) is checked once.
        if obj in wanted and e["file"] not in seen:
            seen.add(e["file"])
            jobs.append((e["directory"], e["file"], cmd))
    passed = set(CHECKED.read_text().split()) if CHECKED.exists() else set()

    def check(job):
        folder, source, cmd = job
        key = digest(folder, cmd, build, version)
        if key is not None and key in passed:
            return source, key, 0, "", False
        r = subprocess.run(cmd, cwd=folder, capture_output=True, text=True)
        return source, key, r.returncode, r.stderr, True

    failed = 0
    read = 0
    keys = set()
    with ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        for source, key, code, err, ran in pool.map(check, jobs):
            read += ran
            if code != 0:
                failed += 1
                sys.stderr.write(f"clang refuses {os.path.relpath(source, TOP)}:\n{err}\n")
            elif key is not None:
                keys.add(key)
    print(f"clang's front end: {len(jobs)} sources, {read} read (the rest unchanged since they passed), "
          f"{failed} refused")
    if failed:
        return 1
    if keys != passed:
        CHECKED.write_text("".join(k + "\n" for k in sorted(keys)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
