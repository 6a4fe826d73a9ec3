#!/usr/bin/env python3
"""Every -ing, past and past-participle form the pair writes for its English verbs is spelt right.

The verbs are those of lemmas.tsv (pos V) and the English word entries of data/ye/*.src that take
the verb form rules or write a form themselves. A form the vocabulary or the entry lists is the one
written; otherwise the form rules' string programs (en-forms.src) make it. Either is held to English
spelling: a final e is dropped before -ing (not after e, o or y), ie becomes y, a consonant after a
consonant becomes i before -ed, a final c takes k, and a final consonant after a single vowel is
doubled when that syllable is stressed (every word of one syllable, the verbs of STRESSED_LAST) or
is an l (British spelling, as the pair writes: quarrelled). Only the first word of a verb of several
words takes the ending. A past or participle that is not made with -ed (ran, begun) is irregular and
not checked here.
"""
import functools
import re
import sys
from pathlib import Path

YE = Path(__file__).resolve().parent.parent.parent / "data/ye"

# Verbs of more than one syllable whose last syllable is stressed (or that are spelt as if it were).
STRESSED_LAST = {"admit", "begin", "commit", "forbid", "forget", "kidnap", "occur", "permit", "prefer",
                 "refer", "regret", "transfer", "upset", "worship"}
VOWELS = "aeiou"
# The past and participle of the first words of the pair's verbs of several words that are not made
# with -ed (be afraid: been afraid).
IRREGULAR = {"be": ("was", "been"), "feel": ("felt", "felt"), "get": ("got", "got"), "go": ("went", "gone"),
             "grow": ("grew", "grown"), "have": ("had", "had"), "make": ("made", "made"), "take": ("took", "taken")}
# Verbs without an -ing or -ed form.
MODALS = {"can", "could", "may", "might", "must", "shall", "should", "will", "would"}


def syllables(word):
    return len(re.findall(r"[aeiouy]+", re.sub(r"^y", "", re.sub(r"e$", "", word)))) or 1


def doubles(word):
    """Whether the last consonant is written twice before a suffix that begins with a vowel."""
    if len(word) < 3 or word[-1] in VOWELS + "wxy" or word[-2] not in VOWELS:
        return False
    if word[-3] in VOWELS and not word[-4:-2] == "qu":  # two vowels (cheat, peel)
        return False
    return syllables(word) == 1 or word in STRESSED_LAST or word[-1] == "l"


def ing(word):
    if word == "be" or word.endswith(("ee", "oe", "ye")):
        return word + "ing"
    if word.endswith("ie"):
        return word[:-2] + "ying"
    if word.endswith("e") and word[-2] not in VOWELS:
        return word[:-1] + "ing"
    if word.endswith("ue"):
        return word[:-1] + "ing"
    if word.endswith("ic"):
        return word + "king"
    return word + word[-1] + "ing" if doubles(word) else word + "ing"


def ed(word):
    if word.endswith("e"):
        return word + "d"
    if word.endswith("y") and word[-2] not in VOWELS:
        return word[:-1] + "ied"
    if word.endswith("ic"):
        return word + "ked"
    return word + word[-1] + "ed" if doubles(word) else word + "ed"


def words(verb):
    """The verb as it is written: a key's note in brackets (fast (verb)) and its other spellings after
    a comma are not."""
    return re.sub(r"\s*\(.*\)", "", verb).split(",")[0].strip()


def right(verb, form):
    first, _, rest = words(verb).partition(" ")
    if form == "ing":
        made = ing(first)
    else:
        made = IRREGULAR.get(first, (ed(first), ed(first)))[form == "pp"]
    return made + (" " + rest if rest else "")


def made_from(verb, form, ending):
    """Whether a form is the verb's first word with the ending (not another word or an irregular form:
    ran, taken, getting fed up for be fed up)."""
    first, got = words(verb).split(" ")[0], form.split(" ")[0]
    return (len(got) > len(first) and got.startswith(first[:-1] if len(first) > 2 else first)
            and got.endswith(ending))


def program(name):
    for line in (YE / "en-forms.src").read_text(encoding="utf-8").splitlines():
        found = re.match(rf"eF core {name} strprog:@1 (.*)$", line)
        if found:
            return found.group(1)
    sys.exit(f"no string program {name} in en-forms.src")


def run(prog, word):
    """The form a string program of the ends / cut / add kind makes of a word (its first alternative
    whose tests hold)."""
    for alternative in prog.split(" | "):
        form = word
        for op, arg in re.findall(r'(\w+) "([^"]*)"', alternative):
            if op == "ends" and not form.endswith(arg):
                break
            if op == "cut":
                form = form[:-len(arg)]
            elif op == "add":
                form += arg
            elif op != "ends":
                sys.exit(f"the test reads only ends, cut and add, not {op}")
        else:
            return form
    return None


def sources():
    """The lines of the pair's word sources in the order scripts/ye_dict.sh joins them, each with
    whether an @rows block wrote it from a table."""
    first = ["en-forms.src", "en-control.src"]
    names = first + sorted(p.name for p in YE.glob("*.src") if p.name not in first + ["en-words.src"])
    for name in names + ["en-words.src"]:
        lines = iter((YE / name).read_text(encoding="utf-8").splitlines())
        for line in lines:
            if not line.startswith("@rows "):
                yield line, False
                continue
            block = []
            for inner in lines:
                if inner == "@end":
                    break
                block.append(inner)
            for made in expand_rows(line.split()[1:], block):
                yield made, True


@functools.cache
def table_rows(table, cols):
    """The rows of a table as fields by name; a field of key=value pairs gives NAME.KEY fields too."""
    rows = []
    for row in (YE / table).read_text(encoding="utf-8").splitlines():
        if row.startswith("#") or not row.strip():
            continue
        fields = dict(zip(cols, row.split("\t")))
        for name, cell in list(fields.items()):
            if "=" in cell:
                pairs = (kv.strip().split("=", 1) for kv in re.split("[,;]", cell) if "=" in kv)
                fields.update({f"{name}.{k}": v for k, v in pairs})
        rows.append(fields)
    return rows


def expand_rows(table, block):
    for fields in table_rows(table[0], tuple(table[1].removeprefix("cols=").split(","))):
        if all(keeps(fields, cond) for cond in table[2:]):
            for line in block:
                yield re.sub(r"%\{([^}]+)\}", lambda m: "" if fields.get(m.group(1)) == "-" else fields.get(m.group(1), ""),
                             line)


def keeps(fields, cond):
    name, op, value = re.match(r"(.+?)(!=|=|~)(.*)", cond).groups()
    have = fields.get(name)
    if op == "~":
        return have is not None and value in have
    hit = have is not None and (value == "*" or have in value.split("|"))
    return hit if op == "=" else not hit


def split_top(text):
    """text split at the commas outside brackets and quotes."""
    parts, depth, quoted, start = [], 0, False, 0
    for i, ch in enumerate(text):
        if ch == '"':
            quoted = not quoted
        elif not quoted and ch in "[(<{":
            depth += 1
        elif not quoted and ch in "])>}":
            depth -= 1
        elif not quoted and ch == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    parts.append(text[start:].strip())
    return parts


def verb_senses(body):
    """(name, (features asked for, form written or None, rules named)) of each verb sense of an entry."""
    senses = split_top(body[len("senses("):-1]) if body.startswith("senses(") else [body]
    for sense in senses:
        dag = sense[sense.index("["):]
        items = dict(item.split(": ", 1) for item in split_top(dag[1:-1]) if ": " in item)
        if items.get("CAT") != "V":
            continue
        fs = items.get("FS", "[]")[1:-1]
        form = items.get("ACTFORM")
        name = sense.split(":", 1)[0].strip()
        yield name, (fs, form.strip('"') if form else None, set(re.findall(r"\$([\w-]+)", items.get("SMRULES", ""))))


# What a node of each form has, and the rule that makes the form.
NODE = {"ing": ("VFORM: ING", "V-ING"), "past": ("TENSE: PAST", "V-PAST"), "pp": ("VFORM: PP", "V-PP")}


def verbs():
    """English verb -> {"ing"/"past"/"pp": (the form written, whether the form rules made it)}. A node
    of a form takes the first sense of the verb's entries, in the order the dictionary holds them,
    that asks for nothing or for that form alone: its form, or the one its rules make."""
    written, generated = {}, {}
    for line, from_table in sources():
        entry = re.match(r'eW core ("[^"]+"|[^\s"]+) ruledag:(.*)$', line)
        if entry:
            key = entry.group(1).strip('"')
            (generated if from_table else written).setdefault(key, []).append(entry.group(2))
    # An entry written out wins over those a table makes; these join into one, the first sense of a
    # name winning.
    senses = {}
    for key, bodies in written.items():
        senses[key] = [s for body in bodies for _, s in verb_senses(body)]
    for key, bodies in generated.items():
        if key in written:
            continue
        named = {}
        for body in bodies:
            for name, sense in verb_senses(body):
                named.setdefault(name, sense)
        senses[key] = list(named.values())
    made = {"ing": program("ing"), "past": program("ed"), "pp": program("ed")}
    found = {}
    for verb, said in senses.items():
        for k, (feature, rule) in NODE.items():
            for fs, form, rules in said:
                if fs in ("", feature):
                    if form is not None:
                        found.setdefault(verb, {})[k] = (form, False)
                    elif rule in rules:
                        found.setdefault(verb, {})[k] = (run(made[k], verb), True)
                    elif rules:
                        found.setdefault(verb, {})[k] = (verb, True)
                    else:
                        continue
                    break
    return found


def main():
    wrong = []
    all_verbs = verbs()
    for verb, forms in sorted(all_verbs.items()):
        if words(verb) in MODALS:
            continue
        for k, (form, by_rule) in forms.items():
            want = right(verb, k)
            if form != want and not by_rule and not made_from(verb, form, "ing" if k == "ing" else "ed"):
                continue  # an irregular form, or another word
            if form != want:
                wrong.append(f"{verb}: {k} {form}, want {want}")
    for w in wrong:
        print("FAIL:", w)
    print(f"{len(all_verbs)} verbs, {len(wrong)} forms misspelt")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
