// Generated once from the Arabic affix rows; texts are code page 1256 (shown in comments).
// The generator is not kept: this file is the source now. Edit the rows here by hand, keeping the
// order of each array and its ending row.
#include "lexicon/affixtables.h"

namespace lex
{

const BuiltinAffix kArabicPrefixes[] = {
    {"\xDD\xC8\xC7\xE1", 0x104, {2, 4, 9, 0}}, // فبال
    {"\xE6\xC8\xC7\xE1", 0x104, {1, 4, 9, 0}}, // وبال
    {"\xE6\xDF\xC7\xE1", 0x104, {1, 5, 9, 0}}, // وكال
    {"\xDD\xDF\xC7\xE1", 0x104, {2, 5, 9, 0}}, // فكال
    {"\xDD\xE6\xC7\xE1", 0x104, {2, 1, 9, 0}}, // فوال
    {"\xDD\xC7\xE1", 0x108, {2, 9, 0}},        // فال
    {"\xE6\xC7\xE1", 0x108, {1, 9, 0}},        // وال
    {"\xC8\xC7\xE1", 0x104, {4, 9, 0}},        // بال
    {"\xDF\xC7\xE1", 0x104, {5, 9, 0}},        // كال
    {"\xDD\xE1\xE1", 0x104, {2, 6, 7, 0}},     // فلل
    {"\xE6\xE1\xE1", 0x104, {1, 6, 7, 0}},     // ولل
    {"\xC7\xE1", 0x108, {9, 0}},               // ال
    {"\xE1\xE1", 0x104, {6, 7, 0}},            // لل
    {"\xE6\xE1", 0x105, {1, 7, 0}},            // ول
    {"\xDD\xE1", 0x105, {2, 7, 0}},            // فل
    {"\xC3\xE1", 0x105, {9, 0}},               // أل
    {"\xDD\xC8", 0x105, {2, 4, 0}},            // فب
    {"\xE6\xC8", 0x105, {1, 4, 0}},            // وب
    {"\xC3\xC8", 0x105, {8, 4, 0}},            // أب
    {"\xDD\xE6", 0x105, {2, 1, 0}},            // فو
    {"\xE6\xDF", 0x105, {1, 5, 0}},            // وك
    {"\xC3\xE6", 0x103, {8, 1, 0}},            // أو
    {"\xC3\xDD", 0x103, {8, 2, 0}},            // أف
    {"\xE6", 0x109, {1, 0}},                   // و
    {"\xDD", 0x109, {2, 0}},                   // ف
    {"\xC8", 0x105, {4, 0}},                   // ب
    {"\xC3", 0x103, {8, 0}},                   // أ
    {"\xE1", 0x105, {6, 0}},                   // ل
    {"\xDF", 0x105, {5, 0}},                   // ك
    {"\xDD\xDF", 0x105, {2, 5, 0}},            // فك
    {"\xDD\xE1", 0x205, {12, 14, 0}},          // فل
    {"\xE6\xE1", 0x205, {11, 14, 0}},          // ول
    {"\xE1", 0x205, {14, 0}},                  // ل
    {"\xC3\xDD", 0x205, {16, 12, 0}},          // أف
    {"\xC3\xE6", 0x205, {13, 0}},              // أو
    {"\xC3\xE3", 0x207, {18, 0}},              // أم
    {"\xDD\xD3", 0x205, {12, 19, 0}},          // فس
    {"\xE6\xD3", 0x205, {11, 19, 0}},          // وس
    {"\xD3", 0x205, {19, 0}},                  // س
    {"\xE1\xC7", 0x207, {20, 0}},              // لا
    {"\xC3", 0x207, {16, 0}},                  // أ
    {"\xE6", 0x20f, {11, 0}},                  // و
    {"\xDD", 0x20f, {12, 0}},                  // ف
    {"\xC8\xE1\xC7", 0x105, {10, 0}},          // بلا
    {"\xC5\xE1\xC7", 0x115, {21, 0}},          // إلا
    {"\xDD\xE1\xC7", 0x119, {12, 22, 0}},      // فلا
    {"\xE6\xE1\xC7", 0x119, {1, 22, 0}},       // ولا
    {"\xE1\xC7", 0x119, {22, 0}},              // لا
    {"\xE6\xE3\xC7", 0x113, {1, 24, 0}},       // وما
    {"\xDD\xE3\xC7", 0x113, {2, 24, 0}},       // فما
    {"\xDF\xE3\xC7", 0x113, {5, 24, 0}},       // كما
    {"\xE3\xC7", 0x113, {24, 0}},              // ما
    {"\xE5\xE1\xC7", 0x217, {25, 0}},          // هلا
    {"\xC3\xE1\xC7", 0x217, {26, 0}},          // ألا
    {"\xDD\xE3\xC7\xE1\xC7", 0x215, {0}},      // فمالا
    {"\xE6\xE3\xC7\xE1\xC7", 0x215, {0}},      // ومالا
    {"\xE6\xE1\xC7", 0x217, {0}},              // ولا
    {"\xDD\xE1\xC7", 0x217, {0}},              // فلا
    {"\xE1\xC7", 0x217, {0}},                  // لا
    {"\xDD\xE3\xC7\xD3", 0x215, {0}},          // فماس
    {"\xE6\xE3\xC7\xD3", 0x215, {0}},          // وماس
    {"\xE3\xC7\xD3", 0x215, {0}},              // ماس
    {"\xDD\xE3\xC7", 0x217, {0}},              // فما
    {"\xE6\xE3\xC7", 0x217, {0}},              // وما
    {"\xDF\xE3\xC7", 0x217, {0}},              // كما
    {"\xE3\xC7", 0x217, {0}},                  // ما
    {nullptr, 0, {0}},
};

const BuiltinAffix kArabicSuffixes[] = {
    {"\xE5", 0x300, {27, 0}},                         // ه
    {"\xED", 0x100, {28, 0}},                         // ي
    {"\xDF", 0x300, {29, 0}},                         // ك
    {"\xE4\xC7", 0x300, {30, 0}},                     // نا
    {"\xDF\xE3", 0x300, {31, 0}},                     // كم
    {"\xE5\xE3", 0x300, {32, 0}},                     // هم
    {"\xE5\xC7", 0x300, {33, 0}},                     // ها
    {"\xDF\xE4", 0x300, {34, 0}},                     // كن
    {"\xE5\xE4", 0x300, {35, 0}},                     // هن
    {"\xDF\xE3\xC7", 0x300, {36, 0}},                 // كما
    {"\xE5\xE3\xC7", 0x300, {37, 0}},                 // هما
    {"\xE4\xED", 0x200, {38, 0}},                     // ني
    {"\xDF\xE5", 0x200, {45, 39, 0}},                 // كه
    {"\xDF\xE5\xC7", 0x200, {45, 40, 0}},             // كها
    {"\xDF\xE5\xE3", 0x200, {45, 42, 0}},             // كهم
    {"\xDF\xE5\xE3\xC7", 0x200, {45, 41, 0}},         // كهما
    {"\xDF\xE5\xE4", 0x200, {45, 43, 0}},             // كهن
    {"\xE4\xC7\xE5", 0x200, {44, 39, 0}},             // ناه
    {"\xE4\xC7\xE5\xC7", 0x200, {44, 40, 0}},         // ناها
    {"\xE4\xC7\xE5\xE3", 0x200, {44, 42, 0}},         // ناهم
    {"\xE4\xC7\xE5\xE4", 0x200, {44, 43, 0}},         // ناهن
    {"\xE4\xC7\xDF", 0x200, {44, 45, 0}},             // ناك
    {"\xE4\xC7\xDF\xE3\xC7", 0x200, {44, 46, 0}},     // ناكما
    {"\xE4\xC7\xDF\xE3", 0x200, {44, 47, 0}},         // ناكم
    {"\xE4\xC7\xDF\xE4", 0x200, {44, 48, 0}},         // ناكن
    {"\xDF\xE3\xC7\xE5", 0x210, {46, 39, 0}},         // كماه
    {"\xDF\xE3\xC7\xE5\xE3\xC7", 0x210, {46, 41, 0}}, // كماهما
    {"\xDF\xE3\xC7\xE5\xC7", 0x210, {46, 40, 0}},     // كماها
    {"\xDF\xE3\xC7\xE5\xE4", 0x210, {46, 43, 0}},     // كماهن
    {"\xE4\xED\xE5", 0x210, {38, 39, 0}},             // نيه
    {"\xE4\xED\xE5\xC7", 0x210, {38, 40, 0}},         // نيها
    {"\xE4\xED\xE5\xE3", 0x210, {38, 42, 0}},         // نيهم
    {"\xE4\xED\xE5\xE4", 0x210, {38, 43, 0}},         // نيهن
    {nullptr, 0, {0}},
};

const PsMorpheme kArabicMorphemes[] = {
    {0, "", ""},
    {1, "\xE6", "np:conj:and"},                                // و
    {2, "\xDD", "np:conj:then,so"},                            // ف
    {3, "\xC3\xE6", "np:conj:or"},                             // أو
    {4, "\xC8", "np:prep:in,with"},                            // ب
    {5, "\xDF", "np:prep:as,like"},                            // ك
    {6, "\xE1", "np:prep:for"},                                // ل
    {7, "\xE1", "np:art:the"},                                 // ل
    {8, "\xC3", "np:wh:wh"},                                   // أ
    {9, "\xC7\xE1", "np:art:the"},                             // ال
    {10, "\xC8\xE1\xC7", "np:conj,p:without"},                 // بلا
    {11, "\xE6", "vp:conj:and"},                               // و
    {12, "\xDD", "vp:conj:then,so"},                           // ف
    {13, "\xC3\xE6", "vp:conj:or"},                            // أو
    {14, "\xE1", "vp:imperative:let,have"},                    // ل
    {15, "\xE3\xC7", "vp:negation:not"},                       // ما
    {16, "\xC3", "vp:wh:wh"},                                  // أ
    {18, "\xC3\xE3", "vp:conj:or"},                            // أم
    {19, "\xD3", "vp:future:will"},                            // س
    {20, "\xE1\xC7", "vp:negation:not"},                       // لا
    {21, "\xC5\xE1\xC7", "np:prep:except"},                    // إلا
    {22, "\xE1\xC7", "np:quantifier,negation:no,neither,not"}, // لا
    {23, "", ""},
    {24, "\xE3\xC7", "np:negation:not"},                                                         // ما
    {25, "\xE5\xE1\xC7", "vp:adverb:please"},                                                    // هلا
    {26, "\xC3\xE1\xC7", "vp:adverb,wh,negation:please"},                                        // ألا
    {27, "\xE5", "ns:possessive_pronoun:his,vs:accusative_pronoun:him"},                         // ه
    {28, "\xED", "ns:possessive_pronoun:my"},                                                    // ي
    {29, "\xDF", "ns:possessive_pronoun:your (Singular), vs:accusative_pronoun:you (Singular)"}, // ك
    {30, "\xE4\xC7", "ns:possessive_pronoun:our, vs:accusative_pronoun:us (Plural)"},            // نا
    {31, "\xDF\xE3",
     "ns:possessive_pronoun:your (Masculine Plural), vs:accusative_pronoun:you (Masculine Plural)"}, // كم
    {32, "\xE5\xE3",
     "ns:possessive_pronoun:their (Masculine Plural), vs:accusative_pronoun:them (Masculine Plural)"}, // هم
    {33, "\xE5\xC7", "ns:possessive_pronoun:her,vs:accusative_pronoun:her"},                           // ها
    {34, "\xDF\xE4",
     "ns:possessive_pronoun:your (Feminine  Plural),vs:accusative_pronoun:you (Feminine Plural)"}, // كن
    {35, "\xE5\xE4",
     "ns:possessive_pronoun:their (Feminine  Plural),vs:accusative_pronoun:them (Feminine Plural)"}, // هن
    {36, "\xDF\xE3\xC7", "ns:possessive_pronoun:your (Dual), vs:accusative_pronoun:you (Dual)"},     // كما
    {37, "\xE5\xE3\xC7", "ns:possessive_pronoun:their (Dual), vs:accusative_pronoun:them (Dual)"},   // هما
    {38, "\xE4\xED", "vs:accusative_pronoun:me"},                                                    // ني
    {0x31, "", ""},
};

const char* const kArabicArticles =
    "\xE6\xC7\xE1\x2C\xDD\xC7\xE1\x2C\xC8\xC7\xE1\x2C\xDD\xC8\xC7\xE1\x2C\xE6\xC8\xC7\xE1"
    "\x2C\xDF\xC7\xE1\x2C\xE6\xDF\xC7\xE1\x2C\xDD\xDF\xC7\xE1\x2C\xE1\xE1\x2C\xE6\xE1\xE1"
    "\x2C\xDD\xE1\xE1\x2C\xC7\xE1"; // وال,فال,بال,فبال,وبال,كال,وكال,فكال,لل,ولل,فلل,ال
const char* const kArabicParticles =
    "\xDF\x2C\xC8\x2C\xE6\xC8\x2C\xE6\xDF\x2C\xDD\xDF\x2C\xDD\xC8"; // ك,ب,وب,وك,فك,فب

} // namespace lex
