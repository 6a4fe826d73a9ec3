// Expression code: text -> code -> decoded tree -> text, malformed code, and the decode cache.
#include <cstring>

#include "engine/tests/rules_testutil.h"

namespace
{

using RulesDecode = RulesTest;

// Each case is encoded to code, decoded and printed back, and must come out exactly as written.
// The cases cover value codes, plain, extended and constituent paths, comparisons, booleans,
// precedence and if-then-else.
TEST_F(RulesDecode, EveryNodeTypeRoundTrips)
{
    const char* cases[] = {
        "(const 7)",
        "(v NP)",
        "(v %13 NP)",
        "(v %4 NP)",
        "(v \"dogs\")",
        "(v %14 \"x y\")",
        "(v [CAT: NP, NUM: SG])",
        "(v {SG PL})",
        "(v <a b>)",
        "(call always_true)",
        "(call set_feature (p a) (v CAT) (v S))",
        "(call set_choice_number (const 2))",
        "(p a)",
        "(p b NUM)",
        "(p A AGR NUM)",
        "(p B X)",
        "(p w X)",
        "(p (c NP a) NUM)",
        "(p (c NP 2 b) NUM)",
        "(px a X* ^ Y+ _ Z?)",
        "(px A [X Y]* {P Q})",
        "(px (c NP 2 b) DAUGHTERS+ CAT)",
        "(call select_found_place (px a X* Y))",
        "(bool (cmp (p a X) unify (p b X)))",
        "(bool (cmp (p a X) lax (p B Y)))",
        "(bool (cmp (p a X) ident (p a Y)))",
        "(bool (not (cmp (p a X) subsumes (p b X))))",
        "(bool (cmpv (p a X) unify (v NP)))",
        "(bool (cmpv (p a X) subsumes (v [CAT: NP])))",
        "(bool (cmpv (p a X) unify (call always_true)))",
        "(bool (call always_true))",
        "(bool (not (call in_generation)))",
        "(bool (and (call always_true) (or (call in_generation) (call pop_tables))))",
        "(bool (or (and (call always_true) (call in_generation)) (call pop_tables)))",
        "(bool (and (not (call in_generation)) (call pop_tables)))",
        "(bool (when (call always_true) (call in_generation)))",
        "(bool (not (when (call always_true) (call in_generation) (call pop_tables))))",
        "(bool (prec NP 0 VP))",
        "(bool (not (prec (NP 2) 3 VP)))",
        "(bool (none))",
        "(ifte (call always_true) (const 1) (v NP))",
        "(ifte (call in_generation) (v \"yes\") (ifte (none) (const 2) (const 3)))",
    };
    // round_trip gives the printed text, so any difference in spacing or order fails the case.
    for (const char* c : cases)
        EXPECT_EQ(round_trip(c), c);
}

// Declared ahead so the tests before its definition can build code from hex text.
std::vector<uint8_t> hex(const char* h);

// A decoded path's node type depends on whether it names a constituent and on whether it stands in
// an argument list.
TEST_F(RulesDecode, PathsAreTypedByReferenceKindAndPlace)
{
    // The decode status that FETrans and GetFuncs write.
    uint16_t st;
    struct Row {
        const char* text;
        int type;
    } rows[] = {
        {"(p a X)", NT_PATH},
        {"(px a X*)", NT_PATH},
        {"(p (c NP a) X)", NT_CONSTITUENT_PATH},
        {"(px (c NP b) X)", NT_CONSTITUENT_PATH},
    };
    for (const Row& r : rows) {
        // Decoded on its own at the top level, an extended path (px) is an NT_PATH, like a plain
        // one.
        ExprNode* e = FETrans(rs, holder(r.text), st);
        ASSERT_NE(e, nullptr) << r.text;
        EXPECT_EQ(e->type, r.type) << r.text;
    }
    // Inside an argument list an extended path searches; the others keep their types.
    FunctionCall* c = GetFuncs(rs, holder("(call always_true (px a X*) (p a X) (p (c NP a) X))"), st);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->first->expr->type, NT_EXTENDED_ARG);
    EXPECT_EQ(c->first->next->expr->type, NT_PATH);
    EXPECT_EQ(c->first->next->next->expr->type, NT_CONSTITUENT_PATH);
    // Outside an argument list again, an extended path is a plain path.
    ExprNode* after = FETrans(rs, holder("(px a X*)"), st);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->type, NT_PATH);
    // Reference kind 5 carries an expression of its own in a holder; as a path it leads nowhere.
    ExprNode* k5 = FETrans(rs, holder_bytes(hex("04 02 05 05 00 01 07 00 00 00 01 01 05 01 00 00 00")), st);
    ASSERT_NE(k5, nullptr);
    // A path node's value is its PathSpec, whose field `a` holds the kind-5 holder.
    auto* p = reinterpret_cast<PathSpec*>(k5->value);
    EXPECT_EQ(p->kind, 5);
    auto* inner = reinterpret_cast<VALNODE*>(p->a);
    ASSERT_NE(inner, nullptr);
    // The inner holder's length and its second byte must match the hand-written code.
    EXPECT_EQ(inner->length, 5);
    EXPECT_EQ(val_ptr<uint8_t>(inner)[1], 7);
    EXPECT_NE(p->labels, nullptr);
    // Starts at 1 so the 0 checked below shows that FERun wrote a null place.
    uintptr_t v = 1;
    // Run as a path against a real DAG, kind 5 still gives RK_DAG, with a null place.
    EXPECT_EQ(FERun(rs, &v, holder_bytes(hex("04 02 05 05 00 01 07 00 00 00 01 01 05 01 00 00 00")),
                    dagref_new(ds, build("[X: a]"), nullptr), nullptr),
              RK_DAG);
    EXPECT_EQ(v, 0u);
}

// Turns hex text into bytes, two digits per byte. Spaces may stand between pairs only, and the
// long fuzz case uses none.
std::vector<uint8_t> hex(const char* h)
{
    std::vector<uint8_t> out;
    for (const char* p = h; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        unsigned v;
        // %2x reads at most two hex digits from p, and the pointer then moves past exactly those
        // two.
        std::sscanf(p, "%2x", &v);
        out.push_back(static_cast<uint8_t>(v));
        p += 2;
    }
    return out;
}

// Each row is code that breaks one rule of the decoder, and the row's `what` names that rule.
TEST_F(RulesDecode, MalformedCodeIsRefused)
{
    struct Row {
        const char* what;
        const char* code;
    } rows[] = {
        {"value code 12", "02 0C 01 00 00 00"},
        {"value code 1", "02 01 01 00 00 00"},
        {"type byte 7", "07"},
        {"type byte 0", "00"},
        {"path form 4", "04 04 01"},
        {"path kind 9", "04 01 09"},
        {"constituent kind c = 5", "04 01 07 01 00 00 00 05"},
        {"constituent kind c = 7", "04 01 07 01 00 00 00 07"},
        {"simple path without labels", "04 02 01 00"},
        {"simple path connector 2", "04 02 01 02 01 05 00 00 00 00"},
        {"simple path up item", "04 02 01 01 03 01 01 05 00 00 00 00"},
        {"simple path alternatives", "04 02 01 01 05 01 01 05 00 00 00 00 00"},
        {"label item kind 6", "04 03 01 01 06 00"},
        {"boolean byte 4", "05 04"},
        {"test kind 13", "05 03 0D"},
        {"comparison operator 8", "05 03 03 01 01 08 01 02"},
        {"value comparison operator 3", "05 03 05 01 01 03 01 07 00 00 00"},
        {"embedded if without 9 or 10", "05 03 07 00 00 0B"},
        {"embedded if else without 10", "05 03 07 00 00 09 00 00"},
        {"precedence form 3", "05 03 0B 03 01 00 00 00"},
        {"precedence operator 4", "05 03 0B 01 01 00 00 00 04 01 02 00 00 00"},
        {"call length past the code", "03 FF 00 01 00 00 00 00"},
        {"inline string past the code", "02 03 09 00 41 42"},
    };
    for (const Row& r : rows) {
        // Reset to 0 so that DECODE_FAIL must have been written by this very decode.
        uint16_t st = 0;
        EXPECT_EQ(FETrans(rs, holder_bytes(hex(r.code)), st), nullptr) << r.what;
        EXPECT_EQ(st, DECODE_FAIL) << r.what;
    }
}

TEST_F(RulesDecode, MalformedNotationIsReported)
{
    struct Row {
        const char* text;
        const char* error; // a part of the message
    } rows[] = {
        {"(rule (el NP) (states (1 2 3)))", "a state row needs 2 entries"},
        {"(rule (head 2) (el NP))", "head element is past the elements"},
        {"(rule (bogus))", "unknown rule clause 'bogus'"},
        {"(rule (el NP (size 2)))", "unknown element clause 'size'"},
        {"(rule (el NP)", "unterminated rule"},
        {"(bool (cmp (p a X) frob (p b X)))", ""},
        {"(call no_such_builtin)", ""},
        {"(p q X)", ""},
        {"(v [CAT: )", ""},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> out;
        std::string err;
        // A prefix test: text that starts with "(rule" goes to the rule encoder, and all other
        // text to the expression encoder.
        bool rule = std::string(r.text).rfind("(rule", 0) == 0;
        EXPECT_FALSE(rule ? rule_text_encode(r.text, sym.text_names(), out, err)
                          : expr_text_encode(r.text, sym.text_names(), out, err))
            << r.text;
        // Needed because find("") matches at 0. For rows whose expected part is empty, the check
        // after this one proves nothing, so some message must still be there.
        EXPECT_FALSE(err.empty()) << r.text;
        EXPECT_NE(err.find(r.error), std::string::npos) << r.text << ": " << err;
    }
}

// The whole code decodes, while each shorter prefix, from 0 bytes up to one byte short, must be
// refused.
TEST_F(RulesDecode, EveryTruncationOfValidCodeIsRefused)
{
    std::vector<uint8_t> c = code("(ifte (and (cmp (p a X Y) unify (p b X)) (when (prec NP 2 VP) (cmpv (px a "
                                  "X* ^ Y) lax (v [CAT: NP])))) "
                                  "(call set_feature (p a) (v CAT) (v \"long string\")) (v <a b>))");
    uint16_t st;
    ASSERT_NE(FETrans(rs, holder_bytes(c), st), nullptr);
    for (size_t n = 0; n < c.size(); ++n) {
        // Keeps the first n bytes. n = 0 gives empty code.
        std::vector<uint8_t> cut(c.begin(), c.begin() + static_cast<long>(n));
        EXPECT_EQ(FETrans(rs, holder_bytes(cut), st), nullptr) << n;
    }
}

TEST_F(RulesDecode, CallsDecodeSeparatelyAndNeedTheirLeadByte)
{
    uint16_t st;
    // A nested call waits for its own decode: its bytes are copied, not decoded.
    ExprNode* e = FETrans(rs, holder("(call always_true (call 77 (hex 05)))"), st);
    ASSERT_NE(e, nullptr);
    // The outer node's value is the call's holder, which GetFuncs decodes.
    FunctionCall* outer = GetFuncs(rs, reinterpret_cast<VALNODE*>(e->value), st);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->function, builtin_slot("always_true"));
    // The nested call's holder, still undecoded. Its own decode happens here, and it fails.
    VALNODE* inner = reinterpret_cast<VALNODE*>(outer->first->expr->value);
    EXPECT_EQ(GetFuncs(rs, inner, st), nullptr); // its argument list is malformed
    EXPECT_EQ(st, DECODE_FAIL);
    EXPECT_EQ(GetFuncs(rs, holder("(const 3)"), st), nullptr); // not a call
    // An empty argument list is the function number and a single 0.
    std::vector<uint8_t> c = code("(call 14)");
    EXPECT_EQ(c, hex("03 05 00 0E 00 00 00 00"));
}

TEST_F(RulesDecode, DecodingIsCachedInTheHolder)
{
    VALNODE* h = holder("(bool (cmp (p a X) unify (p b X)))");
    uint16_t st;
    ExprNode* first = FETrans(rs, h, st);
    ASSERT_NE(first, nullptr);
    // After the first decode, the holder's length field carries the HOLDER_DECODED_EXPR mark in
    // place of the code length.
    EXPECT_EQ(h->length, HOLDER_DECODED_EXPR);
    // The second decode returns the cached node itself and reports DECODE_OK.
    EXPECT_EQ(FETrans(rs, h, st), first);
    EXPECT_EQ(st, DECODE_OK);

    VALNODE* c = holder("(call always_true (const 1))");
    std::vector<uint8_t> before(val_ptr<uint8_t>(c), val_ptr<uint8_t>(c) + c->length);
    FunctionCall* call = GetFuncs(rs, c, st);
    ASSERT_NE(call, nullptr);
    // GetFuncs caches the same way, returning the same FunctionCall and marking the length with
    // HOLDER_DECODED_CALL.
    EXPECT_EQ(GetFuncs(rs, c, st), call);
    EXPECT_EQ(c->length, HOLDER_DECODED_CALL);
}

TEST_F(RulesDecode, HolderWithoutCodeIsRefused)
{
    // What a compact copy leaves of an expression: its length, no code.
    VALNODE* h = valnode_make(ds, VT_EXPR, 12, 0);
    uint16_t st;
    EXPECT_EQ(FETrans(rs, h, st), nullptr);
    EXPECT_EQ(GetFuncs(rs, h, st), nullptr);
    uintptr_t v = 0;
    // FERun reports 0 and error -20, which is the interpreter's "FETrans returned NULL." case.
    EXPECT_EQ(FERun(rs, &v, h, nullptr, nullptr), 0);
    EXPECT_EQ(rs.fe_error, -20);
}

TEST_F(RulesDecode, TangledBooleanGraphPrintsWithoutRetrying)
{
    // Found by fuzzing: and/or code whose links only the whole graph explains. The printer used
    // to try the same failing sub-graphs again and again (about a minute for these 123 bytes).
    uint16_t st;
    ExprNode* e =
        FETrans(rs,
                holder_bytes(hex(
                    "0502010101010102010200020101010101020002010103000000010000000002000102000201010300000000"
                    "0000000001000101010300000001000000000200010002010101010102000201010300000001000000000200"
                    "0102000201010300000000000000000100000101030000000100000000020005010203")),
                st);
    ASSERT_NE(e, nullptr);
    // Printing the decoded graph must produce no '?', and the printed text must survive its own
    // round trip.
    std::string text = expr_to_text(ds, e, sym.namer());
    EXPECT_EQ(text.find('?'), std::string::npos) << text;
    EXPECT_EQ(round_trip(text), text);
}

// A boolean lead byte followed by 10000 nested operators must be refused as a failed decode. The
// process must not crash on so deep a nesting.
TEST_F(RulesDecode, DeepNestingIsRefusedNotOverflowed)
{
    std::vector<uint8_t> c{5};
    for (int i = 0; i < 10000; ++i)
        c.push_back(1); // and, and, and, ...
    uint16_t st;
    EXPECT_EQ(FETrans(rs, holder_bytes(c), st), nullptr);
}

} // namespace
