// The DAG notation: bytes written for each construct, round trips through expansion and the
// printer, and the errors of malformed text.
#include "engine/dag/dagcode.h"
#include "engine/tests/dag_testutil.h"

namespace
{

// Empty fixture, so these tests get the DagTest set-up under their own suite name.
class DagText : public DagTest
{
};

// Writes each byte as two lowercase hex digits, high nibble first, separated by single spaces;
// e.g. {0x2c, 0x01} gives "2c 01", and an empty vector gives "".
std::string hex(const std::vector<uint8_t>& b)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        if (!s.empty())
            s += ' ';
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

TEST_F(DagText, BytesOfEachConstruct)
{
    auto id = [&](const char* n) {
        symbol_id v = sym.id(n);
        // Symbol ids are laid out least significant byte first, the same order as the numbers in
        // the rows below, e.g. #300 = 0x12c becomes "2c 01 00 00" and ^16909060 = 0x01020304
        // becomes "04 03 02 01".
        return hex({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    std::string x = id("X"), a = id("a");
    struct Row {
        const char* text;
        std::string bytes;
    } rows[] = {
        {"[X: a]", "01 01 " + x + " 02 " + a + " 00"},
        {"[X: %13 a]", "01 01 " + x + " 0d " + a + " 00"},
        {"[X: \"ab\"]", "01 01 " + x + " 03 02 00 61 62 00"},
        {"[X: {a !a %4 a}]", "01 01 " + x + " 05 02 01 " + a + " 01 01 " + a + " 02 02 04 " + a + " 00 00"},
        {"[X: {+ a}]", "01 01 " + x + " 06 02 01 " + a + " 00 00"},
        {"[X: <a expr(05) \"s\">]", "01 01 " + x + " 08 01 " + a + " 03 01 00 05 02 03 01 00 73 00 00"},
        {"[X: #300=a, X: #300]",
         "01 01 " + x + " 01 2c 01 00 00 02 " + a + " 01 " + x + " 0c 2c 01 00 00 00"},
        {"[X: @^16909060, +@^5]", "01 01 " + x + " 0b 04 03 02 01 02 05 00 00 00 00"},
        {"senses(a: [X: a])", "02 01 " + a + " 0b 00 01 " + x + " 02 " + a + " 00 00"},
        {"symbol(raw(01 03 00 00 00 00 00 00), [])", "01 03 00 00 00 00 00 00 01 04 01 00 00 00"},
    };
    // The whole byte string is compared, so one extra, missing or reordered byte fails the row.
    for (const Row& r : rows)
        EXPECT_EQ(hex(encode(r.text)), r.bytes) << r.text;
}

TEST_F(DagText, RoundTripsThroughThePrinter)
{
    const char* texts[] = {
        "[X: a, Y: [P: \"x\\\"y\\\\z\\x01\", Q: <a b>], Z: {= a b}]",
        "[X: #1=[P: a], Y: #1, Z: <#2=b #2>]",
        "[X: expr(05 01 FF), Y: {+ a b}, Z: ^4242]",
    };
    // Each text is encoded, expanded as the decoder would, then printed; equality needs the input
    // already in the printer's exact spacing and escape form.
    for (const char* t : texts)
        EXPECT_EQ(show(build(t)), t);
}

TEST_F(DagText, ErrorsNameTheProblem)
{
    struct Row {
        const char* text;
        const char* error;
    } rows[] = {
        {"[X: ]", "expected a name at offset 4"},
        {"[X a]", "expected ':' at offset 3"},
        {"[X: {}]", "empty set at offset 6"},
        {"[X: \"ab]", "unterminated string at offset 8"},
        {"[X: expr(5)]", "expected hex digits at offset 9"},
        {"[X: a] tail", "unexpected text after the record at offset 7"},
        {"[X: @0X:BASE]", "unknown record '0X:BASE' at offset 12"},
        {"[X: %3 a]", "code does not fit at offset 7"},
    };
    // Offsets count characters from zero, e.g. in "[X a]" offset 3 is the 'a' where ':' was
    // expected.
    for (const Row& r : rows) {
        std::vector<uint8_t> out;
        std::string err;
        EXPECT_FALSE(dag_text_encode(r.text, sym.text_names(), out, err)) << r.text;
        EXPECT_EQ(err, r.error) << r.text;
        // A failed encode must leave no partial bytes in out.
        EXPECT_TRUE(out.empty());
    }
}

} // namespace
