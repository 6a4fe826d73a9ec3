#!/usr/bin/env python3
"""Keeps the Urdu lexicon's table (data/lexicon/urdu-english.txt) in step with the pair's
vocabulary (data/ye/lemmas.tsv), and the pair's entries of nouns of several words
(data/ye/ur-idioms.src) in step with the idiom table (data/ye/idioms.tsv).

Each file has a hand-kept part and, after the marker line, a part written by this script. In the
lexicon table: every lemma with its meanings, its inflected forms (INFLECT under the lemma, STEM
under each form) and the attribute bits of every key. In ur-idioms.src: for every noun of the idiom
table, an entry for each form it takes, one idiom record under each first word, and the English
nouns the vocabulary does not give. Run it after editing either table:
    scripts/ye-lexicon.py            rewrite the generated parts
    scripts/ye-lexicon.py --check    exit 1 when a file is not what the tables give
"""
import sys
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
LEMMAS = TOP / "data/ye/lemmas.tsv"
TABLE = TOP / "data/lexicon/urdu-english.txt"
IDIOMS = TOP / "data/ye/idioms.tsv"
IDIOM_SRC = TOP / "data/ye/ur-idioms.src"
ANIMATE = TOP / "data/ye/animate.tsv"
IDIOM_MARKER = "# ---- generated from data/ye/idioms.tsv by scripts/ye-lexicon.py; edit the table, not below ----"
MARKER = "# ---- generated from data/ye/lemmas.tsv by scripts/ye-lexicon.py; edit the vocabulary, not below ----"

# Code page 1256 lacks these letters; its writers type the nearest ones (as dictasm does).
PAGE_FIT = str.maketrans({"\u06cc": "\u064a", "\u06d4": ".", "\u06c0": "\u06c1", "\u06c2": "\u06c1",
                          "\u06c3": "\u0629", "\u06d3": "\u06d2"})
ATTR_BITS = {"Noun": 0x2, "Verb": 0x4, "Adjective": 0x8, "Adverb": 0x10, "Other": 0x20}
ATTR_ORDER = ["Noun", "Verb", "Adjective", "Adverb", "Other"]
LEX_POS = {"N": "Noun", "PN": "Noun", "V": "Verb", "AUX": "Verb", "ADJ": "Adjective", "ADV": "Adverb"}
DOMAIN_MASK = {"GENERAL": 0, "TECH": 0x4}  # TECH is the built-in computer domain
PARADIGM = {("N", "m-a"): 1, ("N", "m-0"): 2, ("N", "f-i"): 3, ("N", "f-0"): 4, ("ADJ", "a"): 5,
            ("ADJ", "0"): 6}

# POS_ATTR bits: 0x1 human, 0x2 male, 0x4 female, then HE 0x8, SHE 0x10, IT 0x20, THEY 0x40,
# WE 0x80, YOU 0x100, EGO 0x200.
MALE, FEMALE, PERSON = 0x0B, 0x15, 0x19
POS_ATTR = {
    **{w: MALE for w in "باپ ابو بھائی بیٹا بچہ لڑکا آدمی استاد دادا نانا چچا شوہر کسان دکاندار بادشاہ باورچی علی احمد حسن".split()},
    **{w: FEMALE for w in "ماں امی بہن بیٹی بچی لڑکی عورت استانی دادی نانی خالہ بیوی ملکہ سارہ فاطمہ زینب".split()},
    **{w: PERSON for w in "دوست مہمان پڑوسی ڈاکٹر".split()},
    "لوگ": 0x41, "میں": 0x201, "ہم": 0x81, "تم": 0x101, "آپ": 0x101, "یہ": 0x78, "وہ": 0x78, "کون": 0x1,
}
USE = {
    **{w: "LOCATION" for w in "شہر گاؤں ملک پاکستان لاہور کراچی".split()},
    **{w: "LANGUAGE" for w in "اردو انگریزی زبان".split()},
    **{w: "FIRSTNAME" for w in "علی احمد حسن سارہ فاطمہ زینب".split()},
    **{w: "COLOR" for w in "لال نیلا پیلا ہرا کالا سفید بھورا گلابی سرخ".split()},
    **{w: "BODYPART" for w in "ہاتھ پاؤں سر آنکھ منہ کان بال دل".split()},
    **{w: "VEHICLE" for w in "گاڑی بس سائیکل".split()},
    **{w: "DATE_TIME" for w in "دن رات صبح شام دوپہر وقت سال مہینہ ہفتہ گھنٹہ منٹ اتوار آج کل".split()},
    "پیسہ": "MONEY",
}

VOWEL_END = ("ا", "آ", "و")
IRREGULAR_PERF = {"گیا": ("گئی", "گئے"), "کیا": ("کی", "کیے"), "دیا": ("دی", "دیے"), "لیا": ("لی", "لیے"),
                  "پیا": ("پی", "پیے"), "ہوا": ("ہوئی", "ہوئے")}


def parse_forms(text):
    if text == "-":
        return {}
    return dict(kv.split("=", 1) for kv in text.split(","))


def verb_forms(lemma, uf, modal):
    stem = uf.get("stem", lemma[:-2])
    forms = [stem, lemma[:-1] + "ے"]
    hab = stem[:-1] + "ی" if stem.endswith("ے") else stem
    forms += [hab + e for e in ("تا", "تی", "تے")]
    if stem.endswith(VOWEL_END):
        perf = uf.get("perf", stem + "یا")
        subj = [stem + e for e in ("ؤں", "ئے", "ؤ", "ئیں")]
        imp = stem + "ئیے"
    elif stem.endswith("ے"):  # دے، لے
        perf = uf["perf"]
        subj = [stem[:-1] + e for e in ("وں", "ے", "و", "یں")]
        imp = stem[:-1] + "یجیے"
    elif stem.endswith("ی"):  # پی
        perf = uf.get("perf", stem + "ا")
        subj = [stem + "وں", stem + "ے", stem + "و", stem[:-1] + "ئیں"]
        imp = stem + "جیے"
    else:
        perf = uf.get("perf", stem + "ا")
        subj = [stem + e for e in ("وں", "ے", "و", "یں")]
        imp = stem + "یے"
    if perf in IRREGULAR_PERF:
        perf_f, perf_pl = IRREGULAR_PERF[perf]
    elif perf.endswith("یا") and perf[:-2].endswith(VOWEL_END):
        perf_f, perf_pl = perf[:-2] + "ئی", perf[:-2] + "ئے"
    else:
        perf_f, perf_pl = perf[:-1] + "ی", perf[:-1] + "ے"
    forms += [perf, perf_f, perf_pl]
    if "subj" in uf:
        subj = []  # ہونا lists its own
    if not modal:
        forms += subj + [uf.get("imp", imp)]
    for key in ("pres1", "pres2", "pres3", "prespl", "past", "pastf", "pastpl", "pastfpl", "subj", "subjpl"):
        if key in uf:
            forms.append(uf[key])
    return forms


def plural_forms(word, cls):
    """The direct and the oblique plural the ending of `word` gives a noun of class `cls`; None where
    the plural is written as the word itself. A word ending in ے takes no ending of its own (چائے,
    کیفے, ہائی وے): its plural is not written with وں or یں after the ے."""
    if cls == "m-a":
        return word[:-1] + "ے", word[:-1] + "وں"
    if word.endswith("ے"):
        return None, None
    if cls == "m-0":
        if word.endswith("و"):
            return None, word + "ؤں"
        return None, (None if word.endswith(("ا", "ں", "ہ")) else word + "وں")
    if cls == "f-i":
        return word + "اں", word + "وں"
    if cls == "f-0" and not word.endswith(("ا", "ں", "و")):
        return word + "یں", word + "وں"
    return None, None


def noun_forms(lemma, cls, uf):
    if "pl" in uf or "oblpl" in uf:
        return [uf[k] for k in ("pl", "oblpl") if k in uf]
    return [form for form in plural_forms(lemma, cls) if form]


def inflecting_a(word):
    return [word[:-1] + "ی", word[:-1] + "ے"] if word.endswith("ا") else []


def other_forms(lemma, uf):
    forms = []
    for key, value in uf.items():
        if " " in value:
            continue  # "آپ کو", "اس کا": written as two words, each a word of its own
        forms.append(value)
        if key in ("gen", "genpl"):
            forms += inflecting_a(value)
    return forms


def read_rows(path, columns):
    """The rows of a TAB-separated table with their line numbers; comments and blank lines skipped."""
    rows = []
    for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        cols = line.split("\t")
        if len(cols) != columns:
            sys.exit(f"{path}:{n}: expected {columns} columns")
        rows.append((n, cols))
    return rows


def read_lemmas():
    return [cols for _, cols in read_rows(LEMMAS, 8)]


def field_key(line):
    return tuple(c.strip() for c in line.split("|"))


def generate(hand_lines):
    hand = {field_key(l) for l in hand_lines if l.strip() and not l.startswith(("#", "!"))}
    hand_attrib = {}
    hand_dmeaning = set()
    for f in hand:
        if f[1] == "ATTRIB":
            hand_attrib[f[0]] = f[2]
        elif f[1] == "D-MEANING":
            hand_dmeaning.add((f[0], f[2]))

    keys = {}  # key -> ordered list of field tuples; insertion order is the lemma file's order
    attrib = {}

    def put(key, *field):
        key = key.translate(PAGE_FIT)
        field = tuple(x.translate(PAGE_FIT) for x in field)
        keys.setdefault(key, [])
        if (key, *field) not in hand and field not in keys[key]:
            keys[key].append(field)

    def mark(key, pos):
        key = key.translate(PAGE_FIT)
        keys.setdefault(key, [])
        attrib.setdefault(key, set()).add(pos)

    # Verbs come before auxiliaries so that a verb's own sense is the default one.
    senses = sorted(read_lemmas(), key=lambda s: s[1] == "AUX")
    has_dmeaning = set(hand_dmeaning)
    for urdu, pos, cls, english, eforms, uforms, domain, note in senses:
        lex_pos = LEX_POS.get(pos, "Other")
        if domain not in DOMAIN_MASK:
            sys.exit(f"{urdu}: no lexicon domain for {domain}")
        uf = parse_forms(uforms)
        mark(urdu, lex_pos)
        if english != "-":
            text = "to " + english if pos == "V" else english
            key = (urdu.translate(PAGE_FIT), lex_pos)
            aux_repeat = pos == "AUX" and ("D-MEANING", lex_pos, "0", "to " + english) in keys.get(key[0], [])
            if not aux_repeat:
                mask = DOMAIN_MASK[domain]
                kind = "MEANING" if key in has_dmeaning or mask else "D-MEANING"
                if kind == "D-MEANING":
                    has_dmeaning.add(key)
                put(urdu, kind, lex_pos, hex(mask) if mask else "0", text)
        if (pos, cls) in PARADIGM:
            put(urdu, "INFLPARA", lex_pos, str(PARADIGM[(pos, cls)]))
        if pos in ("N", "PN", "PRON") and urdu in POS_ATTR:
            put(urdu, "POS_ATTR", lex_pos, f"0x{POS_ATTR[urdu]:02X}")
        if urdu in USE and pos in ("N", "PN", "ADJ", "ADV"):
            put(urdu, "USE", lex_pos, USE[urdu])
        if pos in ("V", "AUX") and urdu.endswith("نا"):
            forms = verb_forms(urdu, uf, pos == "AUX")
        elif pos == "N":
            forms = noun_forms(urdu, cls, uf)
        elif pos == "ADJ":
            forms = [uf[k] for k in ("f", "obl") if k in uf] or (inflecting_a(urdu) if cls == "a" else [])
        elif pos in ("PRON", "POST", "Q", "DET", "AUX"):
            forms = other_forms(urdu, uf)
        else:
            forms = []
        for form in dict.fromkeys(forms):
            if form == urdu:
                continue
            put(urdu, "INFLECT", lex_pos, form)
            put(form, "STEM", lex_pos, urdu)
            mark(form, lex_pos)

    out = []
    for key, fields in keys.items():
        bits = attrib.get(key, set())
        old = hand_attrib.get(key)
        if old:
            bits |= set(old.split("+"))
        names = "+".join(p for p in ATTR_ORDER if p in bits)
        if names != old:
            out.append(f"{key} | ATTRIB | {names}")
        out += [f"{key} | " + " | ".join(f) for f in fields]
    for line in out:
        try:
            line.encode("cp1256")
        except UnicodeEncodeError as e:
            sys.exit(f"not in code page 1256: {line} ({e})")
    return out


# Nouns of several words: the note of their idioms.tsv row is "noun CLASS" with the English
# properties of lemmas.tsv after it (noun m-a count=mass), "person" or "animal" where it names one
# (noun m-0 person), and the compound verbs it makes (+کرنا=download).
# The last word inflects. Names of several
# words (اسلام آباد Islamabad) have the note "name" and do not inflect.
NOUN_FEATURES = {"m-a": ("M", "MA"), "m-0": ("M", "M0"), "f-i": ("F", "FI"), "f-0": ("F", "F0")}
ENGLISH_FLAGS = {"count=mass": ", UMASS: YES", "art=an": ", UAN: YES",
                 # people and animals, as animate.tsv marks the nouns of one word
                 "person": ", UANIM: YES", "animal": ", UANIM: YES"}
# A compound verb the noun makes, as lemmas.tsv notes it (+کرنا=download: ڈاؤن لوڈ کرنا).
LIGHT_VERBS = {"+کرنا": "LVK", "+ہونا": "LVH"}


def phrase_forms(lemma, cls):
    """Each form of a noun of several words with its readings (number, case), as its ending gives
    them to a noun of one word."""

    def oblique(text):  # a genitive or والا inside a masculine noun agrees: دوپہر کے کھانے، ساتھ والے گھر
        return text.replace(" کا ", " کے ").replace(" والا ", " والے ")

    plural, oblique_plural = plural_forms(lemma, cls)
    if cls == "m-a":
        return [(lemma, [("SG", "DIR")]), (oblique(plural), [("SG", "OBL"), ("PL", "DIR")]),
                (oblique(oblique_plural), [("PL", "OBL")])]
    if cls == "m-0":
        # Letters and compounds ending in ی (ٹی وی, یوم آزادی) are not written with وں either.
        more = [(oblique(oblique_plural), [("PL", "OBL")])] if oblique_plural and not lemma.endswith("ی") else []
        if " کا " in lemma or " والا " in lemma:
            return [(lemma, [("SG", "DIR")]), (oblique(lemma), [("SG", "OBL"), ("PL", "DIR")])] + more
        return [(lemma, [("SG", "{DIR OBL}")])] + more
    more = [(plural, [("PL", "DIR")]), (oblique_plural, [("PL", "OBL")])] if plural else []
    return [(lemma, [("SG", "{DIR OBL}")])] + more


def hand_phrases(hand):
    """The hand-kept entries of several words, by first word, and the first words that have an idiom
    record of their own there."""
    phrases, keyed = {}, set()
    for line in hand:
        if line.startswith('yW core "'):
            text = line[len('yW core "'):].split('"', 1)[0]
            if " " in text:
                phrases.setdefault(text.split()[0], []).append(text)
        elif line.startswith("yI core "):
            keyed.add(line.split()[2])
    return phrases, keyed


def regular_light_forms(stem, glide=False):
    """The forms of a light verb whose stem takes the endings as they are (رکھ, کھینچ), or through the
    glide a stem in ا takes (لگا: لگایا, لگائیں, لگاؤ)."""
    a, i, e, en, o = ("یا", "ئی", "ئے", "ئیں", "ؤ") if glide else ("ا", "ی", "ے", "یں", "و")
    return [(stem, ["VT: STEM"]), (stem + a, ["VT: PERF, UGEN: M, UNUM: SG"]), (stem + i, ["VT: PERF, UGEN: F"]),
            (stem + e, ["VT: PERF, UGEN: M, UNUM: PL", "VT: SUBJ, UNUM: SG"]),
            (stem + en, ["VT: PERF, UGEN: F, UNUM: PL", "VT: SUBJ, UNUM: PL", "VT: IMP"]),
            (stem + "تا", ["VT: HAB, UGEN: M, UNUM: SG"]), (stem + "تی", ["VT: HAB, UGEN: F"]),
            (stem + "تے", ["VT: HAB, UGEN: M, UNUM: PL"]), (stem + o, ["VT: IMP"])]


# Compound verbs whose light verb is دینا, لینا, لگانا, کھینچنا or رکھنا (استعفی دینا resign, ٹیکا لگانا
# vaccinate, تصویر کھینچنا take a picture, روزہ رکھنا fast): the idioms.tsv row's note is "verb". Each form
# of the light verb after the noun is one verb entry with the tense and agreement the light verb's own form
# has; the perfective with دینا after the light verb (دے دیا) is listed whole, so the phrase does not lose to
# the noun read as the object of دے دیا.
LIGHT_FORMS = {
    "دینا": [("دے", ["VT: {STEM SUBJ}"]), ("دیا", ["VT: PERF, UGEN: M, UNUM: SG"]), ("دی", ["VT: PERF, UGEN: F"]),
             ("دیے", ["VT: PERF, UGEN: M, UNUM: PL"]),
             ("دیں", ["VT: PERF, UGEN: F, UNUM: PL", "VT: SUBJ, UNUM: PL", "VT: IMP"]),
             ("دیتا", ["VT: HAB, UGEN: M, UNUM: SG"]), ("دیتی", ["VT: HAB, UGEN: F"]),
             ("دیتے", ["VT: HAB, UGEN: M, UNUM: PL"]), ("دو", ["VT: IMP"]),
             ("دے دیا", ["VT: PERF, UGEN: M, UNUM: SG"]), ("دے دی", ["VT: PERF, UGEN: F"]),
             ("دے دیے", ["VT: PERF, UGEN: M, UNUM: PL"])],
    "لینا": [("لے", ["VT: {STEM SUBJ}"]), ("لیا", ["VT: PERF, UGEN: M, UNUM: SG"]), ("لی", ["VT: PERF, UGEN: F"]),
             ("لیے", ["VT: PERF, UGEN: M, UNUM: PL"]),
             ("لیں", ["VT: PERF, UGEN: F, UNUM: PL", "VT: SUBJ, UNUM: PL", "VT: IMP"]),
             ("لیتا", ["VT: HAB, UGEN: M, UNUM: SG"]), ("لیتی", ["VT: HAB, UGEN: F"]),
             ("لیتے", ["VT: HAB, UGEN: M, UNUM: PL"]), ("لو", ["VT: IMP"]),
             ("لے لیا", ["VT: PERF, UGEN: M, UNUM: SG"]), ("لے لی", ["VT: PERF, UGEN: F"])],
    "لگانا": regular_light_forms("لگا", glide=True)
    + [("لگا دیا", ["VT: PERF, UGEN: M, UNUM: SG"]), ("لگا دی", ["VT: PERF, UGEN: F"])],
    "کھینچنا": regular_light_forms("کھینچ")
    + [("کھینچ لی", ["VT: PERF, UGEN: F"]), ("کھینچ لیں", ["VT: PERF, UGEN: F, UNUM: PL"])],
    "رکھنا": regular_light_forms("رکھ"),
}
# The phrase's verb is first scored by CV-DL, so that it wins over the noun read as the light verb's object.
VERB_RULES = "{$CV-DL}"


# A row noted "verb پر=to" reads a پر phrase or a possessor before the verb as "to" (دعوت دینا: شادی پر / شادی کی
# دعوت دی invited to the wedding): its verbs take the rules of RS-V-TO.
# A row noted "verb کا=obj" reads a possessor before the verb as its object (بچوں کا خیال رکھنا take care of the
# children): its verbs take the rules of RS-V-OF.
def compound_verb_entries(urdu, en, fire, template="RS-V"):
    *noun, light = urdu.split()
    if light not in LIGHT_FORMS or not noun:
        sys.exit(f"{IDIOMS}: a verb's row is a noun and دینا, لینا, لگانا, کھینچنا or رکھنا: {urdu}")
    out = []
    for form, readings in LIGHT_FORMS[light]:
        text = " ".join(noun + [form])
        names = ["V"] if len(readings) == 1 else [f"V{i + 1}" for i in range(len(readings))]
        senses = [f'{name}: [CAT: V, FS: [+@yX:{template}, CAT: V, FORM: "{text}", {fs}], RULES: [^1: [V: {VERB_RULES}]]]'
                  for name, fs in zip(names, readings)]
        out.append(f'yW core "{text}" ruledag:senses({", ".join(senses)})')
        out.append(f'ye core "{text}" xdag:senses({", ".join(f"{n}: [{fire}, WORT: <[FORM: {chr(34)}{en}{chr(34)}]>]" for n in names)})')
    return out


def idiom_entries(hand=()):
    english_nouns = {s[3] for s in read_lemmas() if s[1] in ("N", "PN")}
    out, keys, english, names = [], {}, [], []
    fire = "FIRE: code((call word_choice (p a) (v FORM)))"
    pn_english = {s[3] for s in read_lemmas() if s[1] == "PN"}
    for n, (urdu, en, note) in read_rows(IDIOMS, 3):
        words = note.split()
        if words == ["name"]:
            out.append(f'yW core "{urdu}" ruledag:senses(PN: [CAT: PN, FS: [+@yX:RS-NP, CAT: PN, FORM: "{urdu}", '
                       f'NUM: SG, UC: {{DIR OBL}}], RULES: [^1: [PN: {{$PN-WORDS}}]]])')
            out.append(f'ye core "{urdu}" xdag:senses(PN: [FIRE: code((call word_choice (p a) (v FORM))), '
                       f'WORT: <[FORM: "{en}"]>])')
            keys.setdefault(urdu.split()[0], []).append(urdu)
            if en not in pn_english and en not in names:
                names.append(en)
            continue
        if words in (["verb"], ["verb", "پر=to"], ["verb", "کا=obj"]):
            template = {"پر=to": "RS-V-TO", "کا=obj": "RS-V-OF"}.get(words[-1], "RS-V")
            entries = compound_verb_entries(urdu, en, fire, template)
            out += entries
            for line in entries[::2]:
                text = line[len('yW core "'):].split('"', 1)[0]
                keys.setdefault(text.split()[0], []).append(text)
            continue
        if not words or words[0] != "noun":
            continue
        verbs = [w for w in words[2:] if w.startswith(tuple(LIGHT_VERBS))]
        if (len(words) < 2 or words[1] not in NOUN_FEATURES
                or any(w not in ENGLISH_FLAGS for w in words[2:] if w not in verbs)):
            sys.exit(f"{IDIOMS}:{n}: a noun's note is 'noun CLASS', count=mass, art=an, person or animal and +کرنا=VERB")
        gen, ncl = NOUN_FEATURES[words[1]]
        flags = "".join(ENGLISH_FLAGS[w] for w in words[2:] if w not in verbs)
        for i, (text, readings) in enumerate(phrase_forms(urdu, words[1])):
            senses, transfer = [], []
            for verb in verbs if i == 0 else []:  # the compound verb is made with the bare noun
                light, en_verb = verb.split("=", 1)
                name = LIGHT_VERBS[light]
                senses.append(f'{name}: [CAT: LVN, FS: [+@yX:RS-V, CAT: V, FORM: "{urdu}", ULV: {name[-1]}], '
                              f'RULES: [^1: [LVN: {{$CV-K $CV-H $LVN-POSS}}]]]')
                transfer.append(f'{name}: [{fire}, WORT: <[FORM: "{en_verb}"]>]')
            for i, (num, case) in enumerate(readings):
                name = "NPL" if i else "N"
                senses.append(f'{name}: [CAT: N, FS: [+@yX:RS-N, CAT: N, FORM: "{urdu}", GEN: {gen}, NCL: {ncl}, '
                              f'NUM: {num}, UC: {case}{flags}], RULES: [^1: [N: {{$N-WORDS}}]]]')
                transfer.append(f'{name}: [{fire}, WORT: <[FORM: "{en}"]>]')
            out.append(f'yW core "{text}" ruledag:senses({", ".join(senses)})')
            out.append(f'ye core "{text}" xdag:senses({", ".join(transfer)})')
            keys.setdefault(text.split()[0], []).append(text)
        if en not in english_nouns and en not in english:
            english.append(en)
    # A first word the table starts takes one idiom record: the hand-kept phrases under it join it
    # (a second record of the key would be refused).
    phrases, keyed = hand_phrases(hand)
    for key, texts in keys.items():
        if key in keyed:
            sys.exit(f"{IDIOM_SRC}: the idiom record of {key} is written from {IDIOMS}; drop the hand-kept one")
        texts += [t for t in phrases.get(key, []) if t not in texts]
        out.append(f"yI core {key} idiom:{'; '.join(texts)}")
    for en in english:
        name = f'"{en}"' if " " in en else en
        if any(line.startswith(f"eW core {name} ") for line in hand):  # the noun with its verb (email)
            continue
        out.append(f"eW core {name} ruledag:senses(NBASE: [CAT: N, SMRULES: [^1: [N: {{$N-PL $SAME}}]]])")
    for en in names:
        out.append(f'eW core "{en}" ruledag:senses(PNBASE: [CAT: N, ACTFORM: "{en}"])')
    return out


def with_generated(path, marker, make):
    """The file's hand-kept part, the marker and what `make` writes; and the file as it is."""
    text = path.read_text(encoding="utf-8")
    lines = text.splitlines()
    hand = lines[: lines.index(marker)] if marker in lines else lines
    while hand and not hand[-1].strip():
        hand.pop()
    return "\n".join(hand + ["", marker] + make(hand)) + "\n", text


def animate_faults():
    """Rows of animate.tsv that are not a noun of the vocabulary with the same class and flags: the
    pair's entry for such a word would differ from the vocabulary's."""
    nouns = {}
    for urdu, pos, cls, _, eforms, *_ in read_lemmas():
        if pos == "N":
            flags = ",".join(p.strip() for p in eforms.split(",") if p.strip().split("=")[0] in ("art", "count"))
            nouns.setdefault(urdu, set()).add((cls, flags or "-"))
    faults = []
    for n, (urdu, cls, flags, kind, _) in read_rows(ANIMATE, 5):
        if kind not in ("person", "animal") or (cls, flags) not in nouns.get(urdu, ()):
            faults.append(f"{ANIMATE}:{n}: {urdu} is no noun of lemmas.tsv with class {cls} and flags {flags}")
    return faults


def main():
    check = "--check" in sys.argv[1:]
    status = 0
    for fault in animate_faults():
        print(fault, file=sys.stderr)
        status = 1
    for path, marker, make, source in ((TABLE, MARKER, generate, LEMMAS),
                                       (IDIOM_SRC, IDIOM_MARKER, idiom_entries, IDIOMS)):
        new, old = with_generated(path, marker, make)
        if not check:
            path.write_text(new, encoding="utf-8")
        elif new != old:
            print(f"{path} is not what {source} gives: run scripts/ye-lexicon.py", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
