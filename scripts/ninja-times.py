#!/usr/bin/env python3
"""Where a build's time went, from its .ninja_log: ninja-times.py BUILD [--top N] [--match TEXT].

Sums the seconds of each step (an edge with several outputs counts once) by kind (test, library,
fuzz or benchmark sources; links; generated data) and lists the longest steps. The figures are
wall seconds of each step, so at -jN on N free cores their sum is about the CPU time."""
import argparse
import collections
import os
import sys


def kind(out):
    test = "/tests/" in out or out.startswith("tests/")
    if out.endswith(".o"):
        if out.startswith("fuzz/"):
            return "compile fuzz"
        if out.startswith("bench/"):
            return "compile bench"
        if out.endswith(".gch.o") or ".hxx.gch" in out or "cmake_pch" in out:
            return "compile pch"
        return "compile tests" if test else "compile libraries"
    if out.endswith(".gch"):
        return "compile pch"
    if out.endswith((".so", ".a")):
        return "link libraries"
    if out.endswith("_tests.cmake"):
        return "test discovery"
    if out.startswith("fuzz/"):
        return "link fuzz"
    if out.startswith("bench/"):
        return "link bench"
    if test or out.endswith("_test"):
        return "link tests"
    if "/" in out and os.path.splitext(out)[1] in ("", ".exe"):
        return "link programs"
    return "data and checks"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--top", type=int, default=15)
    ap.add_argument("--match", default="", help="only steps whose output contains TEXT")
    a = ap.parse_args()
    steps = {}
    root = os.path.abspath(a.build) + "/"
    with open(os.path.join(a.build, ".ninja_log")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            start, end, _, out, h = line.rstrip("\n").split("\t")
            if out.startswith(root):
                out = out[len(root):]
            if a.match and a.match not in out:
                continue
            # A later run of the same output replaces the earlier; outputs of one edge share a hash
            # and times.
            steps[out] = (int(start), int(end), h)
    edges = {}
    for out, (start, end, h) in steps.items():
        key = (start, end, h)
        if key not in edges or len(out) < len(edges[key]):
            edges[key] = out
    sums = collections.Counter()
    counts = collections.Counter()
    for (start, end, _), out in edges.items():
        sums[kind(out)] += (end - start) / 1000
        counts[kind(out)] += 1
    total = sum(sums.values())
    span = (max(e for (_, e, _) in edges) - min(s for (s, _, _) in edges)) / 1000 if edges else 0
    print(f"{a.build}: {len(edges)} steps, {total:.0f} s summed, {span:.0f} s from first to last")
    for k, v in sums.most_common():
        print(f"  {k:18} {v:8.1f} s  {counts[k]:4} steps")
    print(f"longest {a.top}:")
    for (start, end, _), out in sorted(edges.items(), key=lambda e: e[0][0] - e[0][1])[: a.top]:
        print(f"  {(end - start) / 1000:7.1f} s  {out}")


if __name__ == "__main__":
    sys.exit(main())
