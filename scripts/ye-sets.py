#!/usr/bin/env python3
"""Keeps the pair's held-out set apart and unchanged.

data/ye/frozen is written once and only measured: its files must hash to the sums below, and none of
its sentences may be within two words (word edit distance) of a sentence of the other sets
(data/ye/test, data/ye/dev, data/ye/mixed, data/ye/demo) with at least two words in common, so
no template is shared.
    scripts/ye-sets.py            exit 1 on a changed file or a sentence too close to another set's
    scripts/ye-sets.py --near N   also list pairs within N words (no failure for N > 2)
"""
import hashlib
import re
import sys
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
FROZEN = TOP / "data/ye/frozen"
OTHERS = ["test", "dev", "mixed", "demo"]
SUMS = {
    "everyday.ur": "39ff5a1e5b85a541d01b80b3cdd5e3a203a70ab30f40b85c89ab7554eb521aba",
    "everyday.en": "7664bf0968947700d26e45a42597d56408ef7159d6e27708d6358715c0339f1d",
}
LIMIT = 2


def sentences(text):
    out = []
    for line in text.splitlines():
        for s in re.split(r"[۔؟!?.]", line):
            words = re.sub(r"[،,:;\"'()]", " ", s).split()
            if words:
                out.append(tuple(words))
    return out


def distance(a, b, cap):
    if abs(len(a) - len(b)) > cap:
        return cap + 1
    prev = list(range(len(b) + 1))
    for i, wa in enumerate(a, 1):
        cur = [i]
        for j, wb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (wa != wb)))
        if min(cur) > cap:
            return cap + 1
        prev = cur
    return prev[-1]


def main():
    near = LIMIT
    if len(sys.argv) == 3 and sys.argv[1] == "--near":
        near = int(sys.argv[2])
    bad = 0
    files = sorted(FROZEN.glob("*.ur")) + sorted(FROZEN.glob("*.en"))
    for f in files:
        digest = hashlib.sha256(f.read_bytes()).hexdigest()
        if SUMS.get(f.name) != digest:
            print(f"{f.relative_to(TOP)} changed (sha256 {digest}): the held-out set is frozen")
            bad += 1
    others = []
    for name in OTHERS:
        for f in sorted((TOP / "data/ye" / name).glob("*.ur")):
            others += [(f.relative_to(TOP), s) for s in sentences(f.read_text(encoding="utf-8"))]
    for f in sorted(FROZEN.glob("*.ur")):
        for s in sentences(f.read_text(encoding="utf-8")):
            for where, o in others:
                d = distance(s, o, near)
                # Two short sentences that share at most one word share no template.
                if d <= near and max(len(s), len(o)) > d + 1:
                    print(f"{d} words apart: {' '.join(s)}  |  {where}: {' '.join(o)}")
                    bad += d <= LIMIT
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
