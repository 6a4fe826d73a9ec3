#!/usr/bin/env python3
"""Translates the pair's text sets and scores them against their references.

    ye-score.py --engine BUILD SET...      morvel of the build on the build's dictionary (fast, for work)
    ye-score.py --installed PREFIX SET...  the installed system as a user runs it (vyrctl translate)
    -v                                     every line: Urdu, reference and translation

SET is a folder of data/ye (test, dev, mixed, frozen) or a path. Per set it prints the lines, the
exact matches, the character F-score of the text tests (bytes, n-grams 1-4, F1), chrF2 (code
points without spaces, n-grams 1-6, beta 2) and the lines whose English still holds Arabic script.
"""
import os
import re
import subprocess
import sys
import tempfile
from collections import Counter
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
PAGE_FIT = str.maketrans({"\u06cc": "\u064a", "\u06d4": ".", "\u06c0": "\u06c1", "\u06c2": "\u06c1",
                          "\u06c3": "\u0629", "\u06d3": "\u06d2"})
ARABIC = re.compile("[\u0600-\u06ff]")


def char_f(hyp, ref):
    """The text tests' own figure: byte n-grams 1-4 over the whole set, P and R averaged, F1."""
    ps = rs = 0.0
    orders = 0
    hb = [h.encode() for h in hyp]
    rb = [r.encode() for r in ref]
    for n in range(1, 5):
        h = Counter(s[i:i + n] for s in hb for i in range(len(s) - n + 1))
        r = Counter(s[i:i + n] for s in rb for i in range(len(s) - n + 1))
        nh, nr = sum(h.values()), sum(r.values())
        if not nh or not nr:
            continue
        common = sum(min(c, r[g]) for g, c in h.items())
        ps += common / nh
        rs += common / nr
        orders += 1
    if not orders:
        return 0.0
    p, r = ps / orders, rs / orders
    return 200 * p * r / (p + r) if p + r else 0.0


def chrf2(hyp, ref):
    """chrF2: code-point n-grams 1-6 without spaces, matches summed over lines, P and R averaged
    over the orders both sides reach, beta 2."""
    common = [0] * 6
    nh = [0] * 6
    nr = [0] * 6
    for h, r in zip(hyp, ref):
        h, r = h.replace(" ", ""), r.replace(" ", "")
        for n in range(1, 7):
            hg = Counter(h[i:i + n] for i in range(len(h) - n + 1))
            rg = Counter(r[i:i + n] for i in range(len(r) - n + 1))
            nh[n - 1] += sum(hg.values())
            nr[n - 1] += sum(rg.values())
            common[n - 1] += sum(min(c, rg[g]) for g, c in hg.items())
    orders = [n for n in range(6) if nh[n] and nr[n]]  # orders neither side reaches say nothing
    if not orders:
        return 0.0
    p = sum(common[n] / nh[n] for n in orders) / len(orders)
    r = sum(common[n] / nr[n] for n in orders) / len(orders)
    return 100 * 5 * p * r / (4 * p + r) if p + r else 0.0


def engine(build, ur_lines, work, categories="A"):
    text = "".join(l.translate(PAGE_FIT) + "\n" for l in ur_lines).encode("cp1256", "replace")
    (work / "in.txt").write_bytes(text)
    out = work / "out.txt"
    if out.exists():
        out.unlink()
    env = dict(os.environ, KERROVA_REGISTRY_DIR=str(work / "reg"))
    (work / "reg").mkdir(exist_ok=True)
    subprocess.run([str(build / "engine/main/morvel"), str(build / "ye-pair/vada"), "tye", "in.txt", "0", "1",
                    "0", categories, "out.txt"], cwd=work, env=env, stdout=subprocess.DEVNULL, check=True)
    return out.read_bytes().decode("cp1256", "replace").splitlines()


def installed(prefix, ur_path, work):
    env = dict(os.environ, KERROVA_REGISTRY_DIR=str(work / "reg"), TMPDIR=str(work))
    if not (work / "reg").exists():
        (work / "reg").mkdir()
        subprocess.run([str(prefix / "vyrctl"), "register", "UrEn/UR-EN.din", "--locale", "EN"], cwd=prefix,
                       env=env, stdout=subprocess.DEVNULL, check=True)
    out = work / "road.txt"
    extra = ["--domains", "0"] if ur_path.stem.startswith("technical") else []
    subprocess.run([str(prefix / "vyrctl"), "translate", "--pair", "ur-en", "--in", str(ur_path.resolve()), "--out", str(out),
                    "--ienc", "utf-8", "--oenc", "utf-8"] + extra, cwd=prefix, env=env, stdout=subprocess.DEVNULL,
                   check=True)
    return out.read_text(encoding="utf-8").splitlines()


def main():
    args = sys.argv[1:]
    verbose = "-v" in args
    args = [a for a in args if a != "-v"]
    if len(args) < 3 or args[0] not in ("--engine", "--installed"):
        sys.exit(__doc__)
    mode, where, sets = args[0], Path(args[1]).resolve(), args[2:]
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        for s in sets:
            folder = Path(s) if Path(s).is_dir() else TOP / "data/ye" / s
            hyp_all, ref_all = [], []
            for ur_path in sorted(folder.glob("*.ur")):
                ur = ur_path.read_text(encoding="utf-8").splitlines()
                ref = ur_path.with_suffix(".en").read_text(encoding="utf-8").splitlines()
                if mode == "--engine":
                    hyp = engine(where, ur, work, "TECH" if ur_path.stem.startswith("technical") else "A")
                else:
                    hyp = installed(where, ur_path, work)
                hyp = (hyp + [""] * len(ref))[:len(ref)]
                if verbose:
                    for u, r, h in zip(ur, ref, hyp):
                        mark = "=" if h == r else "!"
                        print(f"{mark} {u}\n    {r}\n    {h}")
                hyp_all += hyp
                ref_all += ref
            exact = sum(h == r for h, r in zip(hyp_all, ref_all))
            script = sum(bool(ARABIC.search(h)) for h in hyp_all)
            print(f"{s}: {len(ref_all)} lines, {exact} exact, F {char_f(hyp_all, ref_all):.1f}, "
                  f"chrF2 {chrf2(hyp_all, ref_all):.1f}, {script} with Arabic script")


if __name__ == "__main__":
    main()
