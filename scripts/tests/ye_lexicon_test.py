#!/usr/bin/env python3
"""The forms scripts/ye-lexicon.py writes for nouns of one and of several words: the last word's
ending gives the plural, and a word ending in ے takes no وں or یں after it."""
import importlib.util
import sys
from pathlib import Path

found = importlib.util.spec_from_file_location("ye_lexicon", Path(__file__).resolve().parent.parent / "ye-lexicon.py")
lexicon = importlib.util.module_from_spec(found)
found.loader.exec_module(lexicon)

PHRASES = [
    # noun, class, every form it is written in
    ("باورچی خانہ", "m-a", ["باورچی خانہ", "باورچی خانے", "باورچی خانوں"]),
    ("دہی بڑا", "m-a", ["دہی بڑا", "دہی بڑے", "دہی بڑوں"]),
    ("دوپہر کا کھانا", "m-a", ["دوپہر کا کھانا", "دوپہر کے کھانے", "دوپہر کے کھانوں"]),
    ("طالب علم", "m-0", ["طالب علم", "طالب علموں"]),
    ("ساتھ والا گھر", "m-0", ["ساتھ والا گھر", "ساتھ والے گھر", "ساتھ والے گھروں"]),
    ("ہائی وے", "m-0", ["ہائی وے"]),
    ("ٹی وی", "m-0", ["ٹی وی"]),
    ("ریل گاڑی", "f-i", ["ریل گاڑی", "ریل گاڑیاں", "ریل گاڑیوں"]),
    ("ای میل", "f-0", ["ای میل", "ای میلیں", "ای میلوں"]),
    ("سبز چائے", "f-0", ["سبز چائے"]),
    ("موسم کی خبریں", "f-0", ["موسم کی خبریں"]),
]
WORDS = [
    ("لڑکا", "m-a", ["لڑکے", "لڑکوں"]),
    ("گھر", "m-0", ["گھروں"]),
    ("کیفے", "m-0", []),
    ("چائے", "f-0", []),
    ("کتاب", "f-0", ["کتابیں", "کتابوں"]),
]

failed = 0
for noun, cls, want in PHRASES:
    got = [text for text, _ in lexicon.phrase_forms(noun, cls)]
    if got != want:
        print(f"FAIL: {noun} ({cls}): {got}, want {want}")
        failed += 1
for noun, cls, want in WORDS:
    got = lexicon.noun_forms(noun, cls, {})
    if got != want:
        print(f"FAIL: {noun} ({cls}): {got}, want {want}")
        failed += 1
print("ok" if not failed else f"{failed} failed")
sys.exit(1 if failed else 0)
