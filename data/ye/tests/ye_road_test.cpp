// The pair's texts through the installed system as a user runs it: `cmake --install`, `vyrctl
// register` and `vyrctl translate` on the UTF-8 files, with nothing converted on the test's side.
// The road's figures per set are recorded and never fall below what morvel alone gives on the
// same installed dictionary and settings; the bus server and telvane-tool give the road's English.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "data/ye/engine_text.h"
#include "data/ye/tests/installed_system.h"
#include "data/ye/tests/ye_scores.h"
#include "platform/codepage.h"

namespace fs = std::filesystem;

namespace
{

struct Figures {
    int exact;
    double fscore;
};

// Recorded through the road, per folder of data/ye: exact matches and character F-score.
const std::map<std::string, Figures> kRecorded = {
    {"test", {322, 96.7}},
    {"dev", {1804, 93.1}},
    {"mixed", {7, 95.7}},
    {"demo", {20, 100.0}},
};

// The folders of text pairs (NAME.ur with its reference NAME.en, one line each) the road reads.
const char* const kSets[] = {"test", "dev", "mixed", "demo"};

struct TextPair {
    std::string set, name, ur, en;
};

std::vector<TextPair> text_pairs(const std::string& set)
{
    std::vector<TextPair> out;
    const std::string dir = std::string(KV_SOURCE_DIR) + "/data/ye/" + set;
    if (!fs::is_directory(dir))
        return out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".ur")
            out.push_back({set, e.path().stem().string(), e.path().string(),
                           (e.path().parent_path() / (e.path().stem().string() + ".en")).string()});
    std::sort(out.begin(), out.end(), [](const TextPair& a, const TextPair& b) { return a.name < b.name; });
    return out;
}

bool technical(const TextPair& p)
{
    return p.name.rfind("technical", 0) == 0;
}

// The installed system with the road's two ways through it.
class InstalledRoad : public ye::InstalledSystem
{
  protected:
    // vyrctl translate on the UTF-8 file (with `extra` arguments); the English lines, or a failure.
    static std::vector<std::string> Road(const TextPair& p, std::string& error,
                                         const std::vector<std::string>& extra = {})
    {
        const std::string out = root_->path() + "/" + p.set + "-" + p.name + ".road";
        std::vector<std::string> argv{prefix_ + "/vyrctl",
                                      "translate",
                                      "--pair",
                                      "ur-en",
                                      "--in",
                                      p.ur,
                                      "--out",
                                      out,
                                      "--ienc",
                                      "utf-8",
                                      "--oenc",
                                      "utf-8"};
        if (technical(p))
            argv.insert(argv.end(), {"--domains", "0"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        kvtest::RunResult r = kvtest::run_program(argv, Options());
        if (r.exit_code != 0)
            error = p.name + ": vyrctl translate: " + r.out;
        return ye::lines_of(ye::read_file(out));
    }

    // The road's English of sentences written one a line to NAME.ur; each line is checked to hold
    // no Urdu script.
    static std::vector<std::string> RoadOfLines(const std::string& name, const std::vector<const char*>& urdu)
    {
        std::string text;
        for (const char* line : urdu)
            text += std::string(line) + "\n";
        TextPair p{name, name, root_->write(name + ".ur", text), ""};
        std::string error;
        std::vector<std::string> road = Road(p, error);
        EXPECT_TRUE(error.empty()) << error;
        EXPECT_EQ(road.size(), urdu.size());
        road.resize(urdu.size());
        for (const std::string& line : road)
            for (unsigned char ch : line)
                EXPECT_LT(ch, 0x80) << "Urdu script in: " << line;
        return road;
    }

    // Each Urdu sentence through the road comes out as exactly its English.
    static void ExpectEnglish(const std::string& name,
                              const std::vector<std::pair<const char*, const char*>>& cases)
    {
        std::vector<const char*> urdu;
        for (const auto& c : cases)
            urdu.push_back(c.first);
        std::vector<std::string> road = RoadOfLines(name, urdu);
        for (size_t i = 0; i < road.size(); ++i)
            EXPECT_EQ(road[i], cases[i].second) << cases[i].first;
    }

    // morvel alone on the installed dictionary with the installed settings, on the text in the
    // engine's code page.
    static std::vector<std::string> Engine(const TextPair& p, std::string& error)
    {
        const std::string parms = ye::installed_parms(prefix_ + "/UrEn/UR-EN.din", '0');
        std::string text;
        for (const std::string& l : ye::lines_of(ye::read_file(p.ur)))
            text += ye::to_engine(l) + "\n";
        const std::string in = root_->write(p.set + "-" + p.name + ".ic", text);
        const std::string out = root_->path() + "/" + p.set + "-" + p.name + ".engine";
        kvtest::RunResult r = kvtest::run_program({prefix_ + "/tools/morvel", prefix_ + "/UrEn/vada", "tye",
                                                   in, parms, "1", "0", technical(p) ? "TECH" : "A", out},
                                                  Options());
        if (r.exit_code != 0)
            error = p.name + ": morvel: " + r.out.substr(0, 2000);
        std::string utf8;
        plat::from_utf16(65001, plat::to_utf16(1256, ye::read_file(out)), utf8);
        return ye::lines_of(utf8);
    }
};

struct Scored {
    Figures figures;
    std::vector<std::string> hyp;
};

Scored score(const std::vector<std::string>& hyp_in, const std::vector<std::string>& ref)
{
    Scored s{{0, 0}, hyp_in};
    s.hyp.resize(ref.size());
    for (size_t i = 0; i < ref.size(); ++i)
        s.figures.exact += s.hyp[i] == ref[i] ? 1 : 0;
    s.figures.fscore = ye::char_fscore(s.hyp, ref);
    return s;
}

TEST_F(InstalledRoad, TextsTranslateThroughVyrctlAtLeastAsWellAsTheEngineAlone)
{
    bool any = false;
    for (const char* set : kSets) {
        std::vector<TextPair> pairs = text_pairs(set);
        if (pairs.empty())
            continue;
        any = true;
        std::vector<std::string> road_all, engine_all, ref_all;
        for (const TextPair& p : pairs) {
            std::vector<std::string> ref = ye::lines_of(ye::read_file(p.en));
            ASSERT_EQ(ye::lines_of(ye::read_file(p.ur)).size(), ref.size())
                << p.name << ": one reference line per line";
            std::string error;
            std::vector<std::string> road = Road(p, error);
            ASSERT_TRUE(error.empty()) << error;
            EXPECT_EQ(road.size(), ref.size()) << set << "/" << p.name << ": one translation per line";
            std::vector<std::string> engine = Engine(p, error);
            ASSERT_TRUE(error.empty()) << error;
            road.resize(ref.size());
            engine.resize(ref.size());
            road_all.insert(road_all.end(), road.begin(), road.end());
            engine_all.insert(engine_all.end(), engine.begin(), engine.end());
            ref_all.insert(ref_all.end(), ref.begin(), ref.end());
        }
        Figures road = score(road_all, ref_all).figures, engine = score(engine_all, ref_all).figures;
        std::printf(
            "data/ye/%s: %zu lines; vyrctl translate %d exact, character F-score %.1f, chrF2 %.1f; morvel "
            "alone %d exact, %.1f\n",
            set, ref_all.size(), road.exact, road.fscore, ye::chrf2(road_all, ref_all), engine.exact,
            engine.fscore);
        EXPECT_GE(road.exact, engine.exact) << set;
        EXPECT_GE(road.fscore, engine.fscore - 0.05) << set;
        auto recorded = kRecorded.find(set);
        if (recorded == kRecorded.end()) {
            std::printf("  no figures recorded for data/ye/%s yet\n", set);
            continue;
        }
        EXPECT_GE(road.exact, recorded->second.exact) << set;
        EXPECT_GE(road.fscore, recorded->second.fscore - 0.05) << set;
    }
    EXPECT_TRUE(any);
}

// The ASCII tokens of an Urdu line (numbers, dates, times, Latin words, addresses) without the
// sentence's own final marks: each must reach the English as it stands.
std::vector<std::string> AsciiTokens(const std::string& line)
{
    std::vector<std::string> tokens;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos)
            end = line.size();
        std::string token = line.substr(at, end - at);
        at = end + 1;
        // Only the ASCII part: a final mark (ASCII or Urdu) is punctuation of the sentence.
        size_t n = 0;
        while (n < token.size() && static_cast<unsigned char>(token[n]) < 0x80)
            ++n;
        token.resize(n);
        while (!token.empty() && std::string(".,?!;:").find(token.back()) != std::string::npos)
            token.pop_back();
        if (!token.empty())
            tokens.push_back(token);
    }
    return tokens;
}

// Every number, date, time and Latin word of the input is in the translation of its line.
TEST_F(InstalledRoad, NoNumberOrLatinWordIsLost)
{
    std::vector<TextPair> pairs = text_pairs("mixed");
    ASSERT_FALSE(pairs.empty());
    int checked = 0;
    for (const TextPair& p : pairs) {
        std::string error;
        std::vector<std::string> road = Road(p, error);
        ASSERT_TRUE(error.empty()) << error;
        std::vector<std::string> ur = ye::lines_of(ye::read_file(p.ur));
        road.resize(ur.size());
        for (size_t i = 0; i < ur.size(); ++i)
            for (const std::string& token : AsciiTokens(ur[i])) {
                ++checked;
                EXPECT_NE(road[i].find(token), std::string::npos)
                    << p.name << ":" << i + 1 << " lost '" << token << "'\n  " << ur[i] << "\n  => "
                    << road[i];
            }
    }
    EXPECT_GE(checked, 10);
}

// A decimal point is no full stop, a percentage keeps its sign, and a web or e-mail address is
// one word: each comes through whole (they were cut into sentences and the sign dropped).
TEST_F(InstalledRoad, DecimalsPercentagesAndAddressesComeThroughWhole)
{
    const std::vector<const char*> urdu = {
        "اس کی قیمت 3.5 ڈالر ہے۔",
        "قیمتوں میں 12.5% اضافہ ہوا۔",
        "دکان پر 50% رعایت ہے۔",
        "میں www.google.com استعمال کرتا ہوں۔",
        "مجھے info@shop.pk پر ای میل کریں۔",
        "یہ ویب سائٹ https://www.example.com/news/page.html?id=12 دیکھیں۔",
    };
    std::vector<std::string> road = RoadOfLines("addresses", urdu);
    ASSERT_EQ(road.size(), urdu.size());
    for (size_t i = 0; i < urdu.size(); ++i) {
        for (const std::string& token : AsciiTokens(urdu[i]))
            EXPECT_NE(road[i].find(token), std::string::npos) << "lost '" << token << "' in " << road[i];
    }
}

// A sentence written in English among Urdu lines comes back as it was written (its words were put
// in the order of an Urdu sentence's pieces: "Five at is The meeting o'clock."), and the Urdu around
// it is still translated.
TEST_F(InstalledRoad, EnglishSentencesInUrduTextComeBackAsWritten)
{
    ExpectEnglish("english", {
                                 {"میں گھر جا رہا ہوں۔", "I am going home."},
                                 {"The meeting is at five o'clock.", "The meeting is at five o'clock."},
                                 {"Call me at 0300-1234567, please!", "Call me at 0300-1234567, please!"},
                                 {"I will send the report tomorrow.", "I will send the report tomorrow."},
                                 {"وہ Microsoft Word استعمال کرتا ہے۔", "He uses Microsoft Word."},
                                 {"OK", "OK"},
                             });
}

// A character windows-1256 cannot hold (an emoji, ñ, Devanagari, Chinese, a lone combining mark)
// comes back as the user wrote it, at the start of its line, after the sentence it stood in or
// after, or at the end of the line, and the sentences around it translate as without it: through
// vyrctl and through the bus server. Into windows-1256 it is one '?' a character. (Converted for the
// engine, it was bytes read as other letters: "😀 ñandú" came back as "ًnak€ A±anda".)
// A line with a carried piece taken out, with the blank that set it apart: what is left must be
// the translation of the line without the piece.
std::string WithoutPiece(std::string line, size_t at, size_t length)
{
    line.erase(at, length);
    if (at < line.size() && std::isalnum(static_cast<unsigned char>(line[at])))
        return line; // a sign written on its word (₹50)
    if (at > 0 && line[at - 1] == ' ')
        line.erase(at - 1, 1);
    else if (at < line.size() && line[at] == ' ')
        line.erase(at, 1);
    return line;
}

TEST_F(InstalledRoad, CharactersThePageLacksComeBackAsWrittenAndLeaveTheSentencesAlone)
{
    const std::string boy = "لڑکا کتاب پڑھتا ہے۔", girl = "لڑکی خط لکھتی ہے۔";
    enum Where { kStart, kAfterFirst, kEnd };
    struct Place {
        const char* name;
        std::string (*with)(const std::string& piece, const std::string& boy, const std::string& girl);
        std::string without;
        Where where;
    };
    const std::vector<Place> places = {
        {"at the start of a line", [](auto& p, auto& b, auto&) { return p + " " + b; }, boy, kStart},
        {"inside a sentence", [](auto& p, auto&, auto& g) { return "لڑکا " + p + " کتاب پڑھتا ہے۔ " + g; },
         boy + " " + girl, kAfterFirst},
        {"between two sentences", [](auto& p, auto& b, auto& g) { return b + " " + p + " " + g; },
         boy + " " + girl, kAfterFirst},
        {"at the end of a line", [](auto& p, auto& b, auto&) { return b + " " + p; }, boy, kEnd},
        {"on a line of its own", [](auto& p, auto&, auto&) { return p; }, "", kEnd},
        {"at the end of the file", [](auto& p, auto&, auto& g) { return g + " " + p; }, girl, kEnd},
    };
    const std::vector<std::string> pieces = {"😀", "ñandú", "ये किताब है।", "中文", "\xCC\x81"};

    // The same lines without the character; the last line of each file has no line end.
    std::string without;
    for (const Place& place : places)
        without += place.without + (&place == &places.back() ? "" : "\n");
    const TextPair plain{"carry", "without", root_->write("carry-without.ur", without), ""};

    kvtest::RunOptions o = Options();
    o.env.push_back("XDG_DATA_HOME=" + root_->path() + "/xdg");
    o.env.push_back("TELVANE_DATA_DIR=" + root_->path() + "/telvane");
    o.stderr_mode = kvtest::Stderr::separate;
    const std::string session = kvtest::dbus_run_session();
    auto bus = [&](const TextPair& p) {
        kvtest::RunResult r = kvtest::run_program({session, "--", prefix_ + "/tools/telvane-host", p.ur}, o);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::vector<std::string> lines = ye::lines_of(r.out);
        lines.resize(places.size());
        return lines;
    };
    std::string error;
    std::vector<std::string> roadWithout = Road(plain, error);
    ASSERT_TRUE(error.empty()) << error;
    roadWithout.resize(places.size());
    const std::vector<std::string> busWithout = bus(plain);
    EXPECT_EQ(busWithout, roadWithout);

    for (size_t k = 0; k < pieces.size(); ++k) {
        const std::string& piece = pieces[k];
        std::string with;
        for (const Place& place : places)
            with += place.with(piece, boy, girl) + (&place == &places.back() ? "" : "\n");
        const std::string name = "carry" + std::to_string(k);
        const TextPair p{"carry", name, root_->write(name + ".ur", with), ""};
        std::vector<std::string> road = Road(p, error);
        ASSERT_TRUE(error.empty()) << error;
        road.resize(places.size());
        const std::vector<std::pair<const char*, std::vector<std::string>>> roads = {
            {"vyrctl", road}, {"the bus server", bus(p)}};
        for (const auto& [how, got] : roads)
            for (size_t i = 0; i < places.size(); ++i) {
                SCOPED_TRACE(std::string(how) + ", " + places[i].name + ": " + piece);
                const std::string& want = (std::string(how) == "vyrctl" ? roadWithout : busWithout)[i];
                const size_t at = got[i].find(piece);
                ASSERT_NE(at, std::string::npos) << got[i];
                EXPECT_EQ(WithoutPiece(got[i], at, piece.size()), want) << got[i];
                if (places[i].where == kStart)
                    EXPECT_EQ(at, 0u) << got[i];
                else if (places[i].where == kEnd)
                    EXPECT_EQ(at + piece.size(), got[i].size()) << got[i];
                else
                    EXPECT_EQ(got[i].substr(0, at), want.substr(0, want.find(". ") + 2)) << got[i];
            }
    }

    // Where the reader's charset lacks them too: one '?' a character, what it holds as written.
    std::string paged;
    for (const std::string& piece : pieces)
        paged += "لڑکا " + piece + " کتاب پڑھتا ہے۔\n";
    const std::string pagedIn = root_->write("carry-paged.ur", paged),
                      pagedOut = root_->path() + "/carry.1256";
    kvtest::RunResult r =
        kvtest::run_program({prefix_ + "/vyrctl", "translate", "--pair", "ur-en", "--in", pagedIn, "--out",
                             pagedOut, "--ienc", "utf-8", "--oenc", "windows-1256"},
                            Options());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> lines = ye::lines_of(ye::read_file(pagedOut));
    lines.resize(pieces.size());
    for (size_t k = 0; k < pieces.size(); ++k) {
        std::string marks;
        for (char16_t c : plat::utf8_to_utf16(pieces[k]))
            if (c < 0xDC00 || c > 0xDFFF)
                marks += c < 0x80 ? char(c) : '?';
        std::string utf8;
        plat::from_utf16(65001, plat::to_utf16(1256, lines[k]), utf8);
        EXPECT_EQ(utf8, roadWithout[0] + " " + marks) << pieces[k];
    }
}

// Arabic-script characters windows-1256 lacks and has no stand-in for (an honorific, a word in
// presentation forms, a zero-width no-break space) go round the engine as other scripts do; a
// blank that alone kept two words apart stays, and so does an amount beside a carried currency
// sign ("قیمت ₹50 ہے۔" was "Are a price. ₹50"). (They reached the engine as '?', read as a
// question mark: "محمد ﷺ نے کہا۔" was "Muhammad? Ne said."; "لڑکا 😀کتاب" reached it as one word,
// "Larkaktab reads.")
TEST_F(InstalledRoad, ArabicSignsThePageLacksGoRoundTheEngineAndWordsBesideACarriedCharacterStayApart)
{
    const struct {
        const char *with, *piece, *without;
    } rows[] = {
        {"محمد ﷺ نے کہا۔", "ﷺ", "محمد نے کہا۔"},
        {"حضرت ابوبکرؓ نے کہا۔", "\u0613", "حضرت ابوبکر نے کہا۔"},
        {"ﷲ بڑا ہے۔", "ﷲ", "بڑا ہے۔"},
        {"ﻟﮍﮐﺎ کتاب پڑھتا ہے۔", "ﻟﮍﮐﺎ", "کتاب پڑھتا ہے۔"},
        {"لڑکا کتاب\uFEFF پڑھتا ہے۔", "\uFEFF", "لڑکا کتاب پڑھتا ہے۔"},
        {"لڑکا 😀کتاب پڑھتا ہے۔", "😀", "لڑکا کتاب پڑھتا ہے۔"},
        {"لڑکا😀 کتاب پڑھتا ہے۔", "😀", "لڑکا کتاب پڑھتا ہے۔"},
        {"لڑکا، ñandú کتاب پڑھتا ہے۔", "ñandú", "لڑکا، کتاب پڑھتا ہے۔"},
        {"لڑکا، 中文کتاب پڑھتا ہے۔", "中文", "لڑکا، کتاب پڑھتا ہے۔"},
        {"قیمت ₹50 ہے۔", "₹", "قیمت 50 ہے۔"}, // the amount stays in its sentence, the sign on it
        {"وہ بڑ\u0656ا لڑکا ہے۔", "\u0656", "وہ بڑا لڑکا ہے۔"},      // a mark inside a word leaves it whole
        {"100💯 لڑکا کتاب پڑھتا ہے۔", "100💯", "لڑکا کتاب پڑھتا ہے۔"}, // an emoji keeps its number
    };
    std::string with, without;
    for (const auto& r : rows) {
        with += std::string(&r == rows ? "" : "\n") + r.with;
        without += std::string(&r == rows ? "" : "\n") + r.without;
    }
    std::string error;
    std::vector<std::string> got = Road({"signs", "with", root_->write("signs-with.ur", with), ""}, error);
    ASSERT_TRUE(error.empty()) << error;
    std::vector<std::string> want =
        Road({"signs", "without", root_->write("signs-without.ur", without), ""}, error);
    ASSERT_TRUE(error.empty()) << error;
    got.resize(std::size(rows));
    want.resize(std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].with);
        const std::string piece = rows[i].piece;
        EXPECT_EQ(got[i].find('?'), std::string::npos) << got[i];
        const size_t at = got[i].find(piece);
        if (at == std::string::npos) {
            ADD_FAILURE() << "lost " << piece << ": " << got[i];
            continue;
        }
        EXPECT_EQ(WithoutPiece(got[i], at, piece.size()), want[i]) << got[i];
    }
}

// UTF-8 text in `charset` (utf-8, utf-16le, utf-16be or utf-32le), with the raw bytes `bad` put
// where the text has '|'.
std::string Encoded(const std::string& utf8, const std::string& charset, const std::string& bad = "")
{
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t bar = utf8.find('|', from);
        const std::string piece =
            utf8.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        if (charset == "utf-8") {
            out += piece;
        } else {
            const bool be = charset == "utf-16be", wide = charset == "utf-32le";
            const std::u16string units = plat::utf8_to_utf16(piece);
            for (size_t i = 0; i < units.size(); ++i) {
                char32_t c = units[i];
                if (wide && c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size())
                    c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
                for (int k = 0; k < (wide ? 4 : 2); ++k)
                    out += char(c >> (8 * (be ? 1 - k : k)) & 0xFF);
            }
        }
        if (bar == std::string::npos)
            return out;
        out += bad;
        from = bar + 1;
    }
}

// A unit of the input that is no character of its charset (a lone surrogate, bytes that make no
// UTF-8 sequence) comes back as one U+FFFD, or '?' where the output lacks it, in its place; the
// text after it reads as without it, and vyrctl says how many there were. (After a lone surrogate
// UTF-16 was read a byte out of step: "Abc?⃜搀攀昀਀砀礀稀਀", no line end, exit 0.)
TEST_F(InstalledRoad, AUnitThatIsNoCharacterBecomesOneReplacementAndTheTextAfterItReadsAsWithout)
{
    const std::string boy = "لڑکا کتاب پڑھتا ہے۔", girl = "لڑکی خط لکھتی ہے۔";
    const std::string inside = boy + " | " + girl + "\n" + girl + "\n", atEnd = girl + "\n" + boy + " |";
    const struct {
        const char* name;
        const char* charset;
        std::string bad;
        const std::string& text;
        const char* outCharset;
    } rows[] = {
        {"a lone low surrogate", "utf-16le", std::string("\x00\xDC", 2), inside, "utf-8"},
        {"a lone low surrogate", "utf-16be", std::string("\xDC\x00", 2), inside, "utf-8"},
        {"a lone high surrogate", "utf-16le", std::string("\x3D\xD8", 2), inside, "utf-8"},
        {"a lone high surrogate", "utf-16be", std::string("\xD8\x3D", 2), inside, "utf-8"},
        {"a high surrogate at the end of the file", "utf-16le", std::string("\x3D\xD8", 2), atEnd, "utf-8"},
        {"a high surrogate at the end of the file", "utf-16be", std::string("\xD8\x3D", 2), atEnd, "utf-8"},
        {"a surrogate", "utf-32le", std::string("\x00\xD8\x00\x00", 4), inside, "utf-8"},
        {"a byte no sequence starts with", "utf-8", "\xFF", inside, "utf-8"},
        {"a sequence cut short", "utf-8", "\xE2\x82", inside, "utf-8"},
        {"a sequence cut by the end of the file", "utf-8", "\xD8", atEnd, "utf-8"},
        {"a lone surrogate, the output a code page", "utf-16le", std::string("\x00\xDC", 2), inside,
         "windows-1256"},
    };
    std::map<const std::string*, std::vector<std::string>> without;
    for (const std::string* text : {&inside, &atEnd}) {
        std::string plain = *text, error;
        plain.erase(plain.find(" |"), 2);
        without[text] = Road({"bad", "without", root_->write("bad-without.ur", plain), ""}, error);
        ASSERT_TRUE(error.empty()) << error;
    }
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + ", " + r.charset + " to " + r.outCharset);
        const std::string in = root_->write("bad.in", Encoded(r.text, r.charset, r.bad)),
                          out = root_->path() + "/bad.out";
        kvtest::RunResult run =
            kvtest::run_program({prefix_ + "/vyrctl", "translate", "--pair", "ur-en", "--in", in, "--out",
                                 out, "--ienc", r.charset, "--oenc", r.outCharset},
                                Options());
        EXPECT_EQ(run.exit_code, 0) << run.out;
        const bool paged = std::string(r.outCharset) != "utf-8";
        const std::string mark = paged ? "?" : "\xEF\xBF\xBD";
        EXPECT_NE(run.out.find("1 byte sequence of " + in + " that is no " + r.charset + " text became " +
                               (paged ? "'?'" : "U+FFFD")),
                  std::string::npos)
            << run.out;
        std::string got = ye::read_file(out);
        if (paged)
            plat::from_utf16(65001, plat::to_utf16(1256, got), got);
        std::vector<std::string> lines = ye::lines_of(got);
        const std::vector<std::string>& want = without[&r.text];
        ASSERT_EQ(lines.size(), want.size()) << got;
        size_t marks = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const size_t at = lines[i].find(mark);
            if (at == std::string::npos) {
                EXPECT_EQ(lines[i], want[i]);
                continue;
            }
            ++marks;
            EXPECT_EQ(lines[i].find(mark, at + 1), std::string::npos) << lines[i];
            EXPECT_EQ(WithoutPiece(lines[i], at, mark.size()), want[i]) << lines[i];
        }
        EXPECT_EQ(marks, 1u) << got;
    }
}

// The translation keeps the input's line ends, judged from its characters: U+200D, U+060D and
// U+0D15 hold a 0x0D byte in UTF-16 and UTF-32 but are no carriage return. (A UTF-16 input with LF
// line ends that held one came back with CR LF on every line.)
TEST_F(InstalledRoad, LineEndsFollowTheInputsCharactersNotItsBytes)
{
    const std::vector<std::string> lines = {"لڑکا\u200D کتاب پڑھتا ہے۔", "لڑکی خط لکھتی ہے۔ \u060D",
                                            "\u0D15 لڑکا کتاب پڑھتا ہے۔"};
    for (const char* charset : {"utf-16le", "utf-16be", "utf-32le", "utf-8"})
        for (const std::string end : {"\n", "\r\n"}) {
            SCOPED_TRACE(std::string(charset) + (end == "\n" ? ", LF" : ", CR LF"));
            std::string text;
            for (const std::string& line : lines)
                text += line + end;
            const std::string in = root_->write("ends.in", Encoded(text, charset)),
                              out = root_->path() + "/ends.out";
            kvtest::RunResult r =
                kvtest::run_program({prefix_ + "/vyrctl", "translate", "--pair", "ur-en", "--in", in, "--out",
                                     out, "--ienc", charset, "--oenc", "utf-8"},
                                    Options());
            ASSERT_EQ(r.exit_code, 0) << r.out;
            const std::string got = ye::read_file(out);
            size_t newlines = 0, crlf = 0;
            for (size_t i = 0; i < got.size(); ++i)
                if (got[i] == '\n') {
                    ++newlines;
                    crlf += i > 0 && got[i - 1] == '\r' ? 1 : 0;
                }
            EXPECT_EQ(newlines, lines.size()) << got;
            EXPECT_EQ(crlf, end == "\n" ? 0 : lines.size()) << got;
            EXPECT_EQ(std::count(got.begin(), got.end(), '\r'), long(crlf)) << got;
        }
}

// The most memory vyrctl translate (with the engine it runs) held at once on `args`, in KiB, or -1
// when it did not run to success. Under the address sanitizer freed memory is given back at once:
// its quarantine would grow with all that a run frees.
long PeakKib(const std::vector<std::string>& args, kvtest::RunOptions o)
{
    std::vector<std::string> argv{KV_PEAK_MEMORY};
    argv.insert(argv.end(), args.begin(), args.end());
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=0");
    o.stderr_mode = kvtest::Stderr::separate;
    kvtest::RunResult r = kvtest::run_program(argv, o);
    // The figure is the last line, after what vyrctl wrote.
    const size_t last = r.out.find_last_of('\n', r.out.size() >= 2 ? r.out.size() - 2 : 0);
    return r.exit_code == 0 ? std::atol(r.out.c_str() + (last == std::string::npos ? 0 : last + 1)) : -1;
}

// The road's peak memory does not grow with its input: eight times the text needs at most 1.5 times
// the memory, with characters to carry on every line and without. The lines are long and give the
// engine little to do. (Every translation read the whole input and decoded it into units of 24
// bytes first: 10 MB of Urdu needed 216 MB.)
TEST_F(InstalledRoad, PeakMemoryDoesNotGrowWithTheInput)
{
    std::string blanks(4000, ' '), emoji;
    for (int i = 0; i < 1000; ++i)
        emoji += "😀";
    for (const std::string& line : {blanks, emoji}) {
        SCOPED_TRACE(line == blanks ? "blanks" : "emoji");
        long kib[2] = {};
        for (int large = 0; large < 2; ++large) {
            std::string text;
            while (text.size() < (large ? 8u : 1u) << 20)
                text += line + "\n";
            const std::string in = root_->write("memory.ur", text);
            kib[large] = PeakKib({prefix_ + "/vyrctl", "translate", "--pair", "ur-en", "--in", in, "--out",
                                  root_->path() + "/memory.en", "--ienc", "utf-8", "--oenc", "utf-8"},
                                 Options());
            ASSERT_GT(kib[large], 0);
        }
        EXPECT_LE(kib[1], kib[0] * 3 / 2) << "1 MB: " << kib[0] << " KiB, 8 MB: " << kib[1] << " KiB";
    }
}

// --progress draws on a terminal only, and ends there on the whole file translated, also for a last
// line without its line end (it stopped at whatever it had seen last, "preparing" for a short file).
// Into a pipe or a file it writes none of its carriage-return lines.
TEST_F(InstalledRoad, ProgressShowsOnATerminalOnly)
{
    const std::string in =
        root_->write("progress.ur", "میں گھر جا رہا ہوں۔\nوہ اسکول جاتا ہے۔\nبارش ہو رہی ہے۔");
    const std::string out = root_->path() + "/progress.en";
    const std::vector<std::string> argv = {
        prefix_ + "/vyrctl", "translate", "--pair", "ur-en", "--in", in, "--out", out, "--progress"};
    kvtest::Terminal terminal(argv, Options());
    ASSERT_TRUE(terminal.started());
    ASSERT_EQ(terminal.finish(), 0) << terminal.seen();
    const std::string& seen = terminal.seen();
    const size_t last = seen.rfind(" lines translated");
    ASSERT_NE(last, std::string::npos) << seen;
    EXPECT_EQ(seen.substr(last - 6, 6), "3 of 3") << seen;
    EXPECT_NE(seen.find("\rvyrctl: "), std::string::npos) << seen;

    kvtest::RunResult piped = kvtest::run_program(argv, Options());
    ASSERT_EQ(piped.exit_code, 0) << piped.out;
    EXPECT_EQ(piped.out.find('\r'), std::string::npos) << piped.out;
    EXPECT_EQ(piped.out.find("lines translated"), std::string::npos) << piped.out;
}

// A name or word the dictionary lacks is written in Latin letters, with the short vowels such names
// are commonly spelt with, in its place in a sentence that keeps its structure; no Urdu script
// reaches the English.
TEST_F(InstalledRoad, UnknownNamesComeOutInLatinLetters)
{
    ExpectEnglish("names",
                  {
                      {"زرمینہ نے شمیلہ کو خط لکھا۔", "Zarmina wrote Shamila the letter."},
                      {"میرے زرغون ایک چھوٹے گاؤں میں رہتے تھے۔", "My Zarghon lived in a small village."},
                      {"میرا دوست ترنول میں رہتا ہے۔", "My friend lives in Tarnol."},
                      {"شکیل کل لاہور جائے گا۔", "Shakil will go to Lahore tomorrow."},
                      {"ارسلان اور شہزاد دوست ہیں۔", "Arsalan and Shahzad are friends."},
                  });
}

// A quotation is written as English writes one: its marks tight around it, its first letter a
// capital and the full stop it held inside; brackets of every kind keep their place.
TEST_F(InstalledRoad, QuotationsReadAsEnglishWritesThem)
{
    ExpectEnglish("quotes", {
                                {"میں نے کہا: \"یہ قلم ہے۔\"", "I said: \"This is a pen.\""},
                                {"\"یہ قلم ہے۔\"", "\"This is a pen.\""},
                                {"سارہ نے کہا: \"وہ کل آئے گا۔\"", "Sara said: \"He will come tomorrow.\""},
                                // square brackets were dropped with what they held
                                {"علی [میرا بھائی] آیا۔", "Ali [my brother] came."},
                            });
}

// Single quotes hold a sentence as double ones do; an ellipsis, typed as one character, as three
// full stops or as three Urdu full stops, stays one in the English; a line of words the pair does not
// know reaches the reader in Latin letters.
TEST_F(InstalledRoad, SingleQuotesEllipsesAndUntranslatedLinesReadAsEnglish)
{
    ExpectEnglish("marks", {
                               {"'یہ قلم ہے۔'", "'This is a pen.'"},
                               {"میں نے کہا: 'یہ قلم ہے۔'", "I said: 'This is a pen.'"},
                               {"یہ قلم ہے…", "This is a pen..."},
                               {"یہ قلم ہے...", "This is a pen..."},
                               {"یہ قلم ہے۔۔۔", "This is a pen..."},
                               {"یہ قلم ہے… وہ کل آئے گا۔", "This is a pen... He will come tomorrow."},
                               {"زرمینہ", "Zarmina"},
                           });
}

// A plural possessor ending in s takes the apostrophe alone; an irregular plural, a singular and a name
// ending in s keep 's.
TEST_F(InstalledRoad, PossessorsReadAsEnglishWritesThem)
{
    ExpectEnglish("possessors",
                  {
                      {"پڑوسیوں کا گھر بہت بڑا ہے۔", "The neighbours' house is very big."},
                      {"مہمانوں کا کھانا تیار ہے۔", "The guests' food is ready."},
                      {"بچوں کا کمرہ صاف کرو۔", "Clean the children's room."},
                      {"پڑوسی کا گھر بہت بڑا ہے۔", "The neighbour's house is very big."},
                      {"عباس کا گھر بہت بڑا ہے۔", "Abbas's house is very big."},
                      // at someone's place
                      {"ہم پڑوسیوں کے ہاں گئے۔", "We went to the neighbours'."},
                      {"ہم خالہ کے ہاں گئے۔", "We went to my aunt's."},
                      // a plural possessor read as a modifier takes no mark at all
                      {"آج اسکول میں کھیلوں کا دن ہے۔", "There is a games day in the school today."},
                  });
}

// A vegetable whose plural does not show is plural first in a comma list as after اور.
TEST_F(InstalledRoad, ListedVegetablesArePlural)
{
    ExpectEnglish("vegetables", {
                                    {"آلو، پیاز اور ٹماٹر لے آؤ۔", "Bring potatoes, onions and tomatoes."},
                                    {"انڈے، دودھ اور روٹی لے آؤ۔", "Bring eggs, milk and bread."},
                                    {"بازار سے آلو، ٹماٹر، پیاز اور مٹر لے آؤ۔",
                                     "Bring potatoes, tomatoes, onions and peas from the market."},
                                });
}

// The grammar words and the polite imperatives come out in English even where the sentence is read
// in pieces: the word's English is there, its romanised spelling is not.
TEST_F(InstalledRoad, GrammarWordsAndPoliteRequestsComeOutInEnglish)
{
    struct Case {
        const char* urdu;
        const char* english;   // a word or words the English holds
        const char* romanised; // what the word was written as when the dictionary lacked its English
    } const cases[] = {
        {"جو محنت کرتا ہے وہ کامیاب ہوتا ہے۔", "who", "Jo"},
        {"اگر مجھے وقت ملا تو میں تمہیں فون کروں گا۔", "If I get time, I will phone you.", "To"},
        {"وہ ابھی ابھی گھر پہنچا ہی تھا۔", "just", "Hi"},
        {"وہ اب تک گھر پہنچ گیا ہوگا۔", "must have", "Hoga"},
        {"منگل کو بارش ہوئی اور ہم گھر میں رہے۔", "stayed", "Rahe"},
        {"وہ اردو بول سکتا ہے لیکن لکھ نہیں سکتا۔", "can", "Sakna"},
        {"یہی میری کتاب ہے۔", "This is my book.", "Yahi"},
        {"براہ کرم دروازہ بند کیجیے۔", "Please close the door.", "Kijie"},
        {"معاف کیجیے، میں دیر سے آیا۔", "Excuse me,", "Forgive"},
        {"دھماکے میں تین افراد ہلاک ہو گئے۔", "Three people were killed", "Afrad"},
        // A postposition, بھی or والا / والی that the pieces leave alone.
        {"آج کا درجہ حرارت پینتیس ڈگری ہے۔", "temperature", "Ka"},
        {"کل کے میچ میں ہماری ٹیم ہار گئی۔", "match", "Ke"},
        {"سڑک پار کرنے کے لیے پیدل پل استعمال کریں۔", "footbridge", "Ke"},
        {"وہ نہ صرف ذہین ہے بلکہ محنتی بھی ہے۔", "too", "Bhi"},
        {"ہوٹل والوں نے ہمیں ناشتہ مفت دیا۔", "gave us breakfast", "Walon"},
        {"دیوار والی گھڑی کا سیل ختم ہو گیا ہے۔", "wall", "Wali"},
    };
    std::vector<const char*> urdu;
    for (const Case& c : cases)
        urdu.push_back(c.urdu);
    std::vector<std::string> road = RoadOfLines("words", urdu);
    auto lower = [](std::string s) {
        for (char& ch : s)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    for (size_t i = 0; i < road.size(); ++i) {
        EXPECT_NE(lower(road[i]).find(lower(cases[i].english)), std::string::npos)
            << cases[i].urdu << " -> " << road[i];
        std::string padded = " " + road[i] + " ";
        for (char& ch : padded)
            if (std::ispunct(static_cast<unsigned char>(ch)))
                ch = ' ';
        EXPECT_EQ(padded.find(std::string(" ") + cases[i].romanised + " "), std::string::npos) << road[i];
    }
}

// A word of two senses takes the one its sentence needs: ملنا with a dative is "get", with سے
// "meet"; دو before a noun is "two", as the verb "give"; دیر ہونا with a dative is being late; چلو
// before a verb is "let's", چلیں after it "go"; ہوا is the wind, or with a perfective before it the
// participle; کل with a time of day follows the tense; عمر and کریم are names as the subject of a
// verb or beside another name, the nouns (age, cream) after a possessive or a determiner; آن لائن
// before a noun is the adjective; ملتوی with ہونا is the passive, with کرنا the active.
TEST_F(InstalledRoad, WordsOfTwoSensesTakeTheOneTheSentenceNeeds)
{
    ExpectEnglish("senses", {
                                {"مجھے نوکری ملی۔", "I got the job."},
                                {"مجھے آپ کا پیغام مل گیا۔", "I got your message."},
                                {"کیا تمہیں میری ای میل ملی؟", "Did you get my email?"},
                                {"میں کل اپنے دوست سے ملا۔", "I met my friend yesterday."},
                                {"وہ کل ڈاکٹر سے ملے گی۔", "She will meet the doctor tomorrow."},
                                {"مجھے پانی دو۔", "Give me water."},
                                {"بچوں کو دودھ دیں۔", "Give the children milk."},
                                {"مجھے دو کتابیں دو۔", "Give me two books."},
                                {"میں نے دو کتابیں خریدیں۔", "I bought two books."},
                                {"مجھے دیر ہو گئی۔", "I am late."},
                                // بند کرنا turns a light or a fan off and closes anything else; چلنا is
                                // leave or run with a train or a bus and walk otherwise; پڑھنا asked
                                // about with کہاں is study, with an object read.
                                {"بتی بند کرو۔", "Turn off the light."},
                                {"پنکھا بند کر دو۔", "Turn off the fan."},
                                {"دروازہ بند کرو۔", "Close the door."},
                                {"بس کب چلے گی؟", "When will the bus leave?"},
                                {"یہ بس روز چلتی ہے۔", "This bus runs every day."},
                                {"وہ پارک میں چلتا ہے۔", "He walks in the park."},
                                {"آپ کہاں پڑھتے ہیں؟", "Where do you study?"},
                                {"آپ کیا پڑھ رہے ہیں؟", "What are you reading?"},
                                {"مجھے کتوں سے ڈر لگتا ہے۔", "I am afraid of dogs."},
                                {"ہمیں اپنے بیٹے پر فخر ہے۔", "We are proud of our son."},
                                {"مجھے تم پر فخر ہے۔", "I am proud of you."},
                                {"مجھے تمہاری بہت یاد آئی۔", "I missed you very much."},
                                {"امی کو نانی کی یاد آئی۔", "Mother missed grandmother."},
                                {"مجھے دیر ہو رہی ہے۔", "I am late."},
                                {"چلو کھانا کھائیں۔", "Let's eat."},
                                {"چلو گھر چلیں۔", "Let's go home."},
                                {"مجھے تنخواہ ملتی ہے۔", "I get a salary."},
                                {"ہوا بہت ٹھنڈی ہے۔", "The wind is very cold."},
                                {"علی گھر آیا۔ وہ بہت تھکا ہوا تھا۔", "Ali came home. He was very tired."},
                                {"میں کل رات دیر سے سویا۔", "I slept late last night."},
                                {"کل صبح ہم جلدی نکلیں گے۔", "Tomorrow morning we will go out early."},
                                {"ہوا چل رہی ہے۔", "The wind is blowing."},
                                {"اس کا بیگ چوری ہو گیا۔", "His bag was stolen."},
                                {"ٹائر پنکچر ہو گیا۔", "The tyre got a puncture."},
                                {"کیا آپ کو پیاس لگی ہے؟", "Are you thirsty?"},
                                {"کیا اسے ڈر لگتا ہے؟", "Is he afraid?"},
                                {"کیا آپ کو چائے پسند ہے؟", "Do you like tea?"},
                                {"سونے کی انگوٹھی بہت مہنگی ہے۔", "The gold ring is very expensive."},
                                {"بچے سو رہے ہیں۔", "The children are sleeping."},
                                {"عمر نے کھانا کھایا۔", "Umar ate."},
                                {"آپ کی عمر کیا ہے؟", "What is your age?"},
                                {"کریم اور علی دوست ہیں۔", "Karim and Ali are friends."},
                                {"یہ کریم بہت اچھی ہے۔", "This cream is very good."},
                                {"ہم آن لائن کلاس لیتے ہیں۔", "We take an online class."},
                                {"میرا لیپ ٹاپ آف لائن ہے۔", "My laptop is offline."},
                                {"میچ ملتوی ہو گیا۔", "The match was postponed."},
                                {"انہوں نے میٹنگ ملتوی کر دی۔", "They postponed the meeting."},
                            });
}

// The object chooses the verb's sense, and each pair shows the other sense kept: clothes are dried and
// a subject taught, an appliance turned on or off and a car driven or a window closed, a worker fired
// from a job and money taken out; ذرا before an imperative is please, before an adjective a little. An
// ache after a possessor is had, پتا with a dative is know in a question too, نیند نہیں آئی is could
// not sleep, a question said whole still reads whole after a greeting, and لگنا in the progressive after
// an adjective is look while a dative with it still likes.
TEST_F(InstalledRoad, TheObjectAndTheClauseChooseTheSense)
{
    ExpectEnglish("objects",
                  {
                      {"امی نے کپڑے سکھائے۔", "Mother dried clothes."},
                      {"استاد بچوں کو انگریزی سکھاتے ہیں۔", "The teachers teach the children English."},
                      {"ذرا پنکھا چلا دو۔", "Please turn on the fan."},
                      {"ابو گاڑی چلاتے ہیں۔", "Father drives a car."},
                      {"ٹی وی بند کر دو۔", "Turn off the television."},
                      {"کھڑکی بند کر دو۔", "Close the window."},
                      {"کمپنی نے اسے نوکری سے نکال دیا۔", "The company fired him."},
                      {"اس نے جیب سے پیسے نکالے۔", "He took out money from the pocket."},
                      {"ذرا دروازہ کھول دیجیے۔", "Please open the door."},
                      {"یہ کمرہ ذرا چھوٹا ہے۔", "This room is a little small."},
                      {"میرے سر میں درد ہے۔", "I have a headache."},
                      {"اس کے پیٹ میں درد ہے۔", "He has a stomach ache."},
                      {"کیا آپ کو پتا ہے؟", "Do you know?"},
                      {"کل رات مجھے نیند نہیں آئی۔", "I couldn't sleep last night."},
                      {"السلام علیکم، کیا حال ہے؟", "Hello, how are you?"},
                      {"کوئی بات نہیں، پھر کبھی سہی۔", "Never mind, some other time."},
                      {"آپ تھکے ہوئے لگ رہے ہیں۔", "You look tired."},
                      {"وہ بہت خوش لگ رہی تھی۔", "She looked very happy."},
                      {"مجھے یہ کتاب اچھی لگی۔", "I liked this book."},
                  });
}

// Everyday constructions read as whole sentences in English order: ہوگا / ہوگی in a clause, تو as
// "you", رہا as "stayed", an interjection alone, an infinitive with چاہیے / تھا, an imperative after اگر,
// اپنا after a plural subject, imperatives with لو, a negated کے پاس, dates and prices, a relative clause on
// a plural noun; the future of ہونا after an adjective, must not have, many with a noun whose plural
// shows nothing, پڑھنا at a school (study, not read) and at home, صاحب as respect (Mr Khan, the doctor),
// پھر after the subject (again) and before it (then); relative clauses after the noun, with جس / جن
// (subject, object, whose, a preposition left last), a comma after them, a plural shown only by the
// verbs, جو بھی (whoever) and جو کچھ (what); اس لیے کہ (because) and اس لیے (so); a relative clause after
// the verb, its noun marked by وہ / اس in the main clause (the, then who / that, or a preposition last);
// جو with a verb and no noun (whoever, those who), taken up by اسے too; what happened; get in the future.
// اگر / جب clauses without تو (a comma in English), جب تک ... نہیں (until, after the main clause), ورنہ
// (otherwise) after an imperative, and so after a comma; an infinitive with کے بعد / سے پہلے (after / before
// with -ing).
TEST_F(InstalledRoad, PricesAndVerbsOfEverydaySpeechTakeTheSenseTheirSentenceGives)
{
    ExpectEnglish("prices", {
                                // A price of یہ alone is what it costs; of a noun it stays "is".
                                {"یہ کتنے کا ہے؟", "How much does this cost?"},
                                {"یہ سو روپے کی ہے۔", "It costs a hundred rupees."},
                                {"یہ قمیض کتنے کی ہے؟", "How much is this shirt?"},
                                {"یہ بیگ ایک ہزار روپے کا ہے۔", "This bag is one thousand rupees."},
                                // رہا with کرنا is release, before a stem the progressive.
                                {"پولیس نے قیدیوں کو رہا کر دیا۔", "The police released the prisoners."},
                                {"علی خط لکھ رہا ہے۔", "Ali is writing a letter."},
                                // A habitual سکنا under نہیں without a copula is cannot, with a compound
                                // verb too; with the copula it stays can.
                                {"میں آج نہیں آ سکتا۔", "I cannot come today."},
                                {"میں آج کام نہیں کر سکتا۔", "I cannot work today."},
                                {"میری بہن انگریزی بول سکتی ہے۔", "My sister can speak English."},
                                // سست of a thing is slow, of a person lazy; ختم ہونا of a supply is
                                // run out, of anything else end.
                                {"انٹرنیٹ بہت سست ہے۔", "The internet is very slow."},
                                {"یہ لڑکا بہت سست ہے۔", "This boy is very lazy."},
                                {"چینی ختم ہو گئی ہے۔", "The sugar has run out."},
                                {"کلاس بارہ بجے ختم ہو گی۔", "The class will end at twelve o'clock."},
                                // دعوت دینا takes پر as to; نمبر got is marks; بہت دیر beside a verb is a
                                // long time, with ہو گئی ہے late.
                                {"انہوں نے ہمیں شادی پر دعوت دی۔", "They invited us to the wedding."},
                                {"مجھے امتحان میں اچھے نمبر ملے۔", "I got good marks in the exam."},
                                {"ہم نے بہت دیر انتظار کیا۔", "We waited for a long time."},
                                {"بہت دیر ہو گئی ہے۔", "It is very late."},
                                // زیادہ تر before a noun is most.
                                {"زیادہ تر بچے اسکول جاتے ہیں۔", "Most children go to school."},
                            });
}

TEST_F(InstalledRoad, EverydayConstructionsReadAsWholeSentences)
{
    ExpectEnglish("constructions",
                  {
                      {"کل بارش ہوگی۔", "It will rain tomorrow."},
                      {"وہ بہت خوش ہوگی۔", "She will be very happy."},
                      {"امتحان اگلے ہفتے ہوگا۔", "The exam will be next week."},
                      {"تو کہاں جا رہا ہے؟", "Where are you going?"},
                      {"وہ دو دن لاہور میں رہا۔", "He stayed two days in Lahore."},
                      {"معاف کیجیے۔", "Excuse me."},
                      {"آپ کو آرام کرنا چاہیے۔", "You should rest."},
                      {"تمہیں ڈاکٹر کے پاس جانا چاہیے۔", "You should go to the doctor."},
                      {"اسے گھر جانا تھا۔", "He had to go home."},
                      {"اگر آپ کو بھوک لگی ہے تو کھانا کھا لیں۔", "If you are hungry, eat."},
                      {"لڑکیوں نے اپنی کتابیں میز پر رکھیں۔", "The girls put their books on the table."},
                      {"بچے اپنا کام کر رہے ہیں۔", "The children are doing their work."},
                      {"پانی پی لو۔", "Drink water."},
                      {"اس کے پاس گاڑی نہیں ہے۔", "He does not have a car."},
                      {"میری سالگرہ یکم مئی کو ہے۔", "My birthday is on the first of May."},
                      {"وہ 5 مئی کو آیا۔", "He came on 5 May."},
                      {"یہ کتاب دو سو روپے کی ہے۔", "This book is two hundred rupees."},
                      {"یہ قمیض کتنے کی ہے؟", "How much is this shirt?"},
                      {"جو بچے پارک میں کھیل رہے ہیں وہ میرے بھتیجے ہیں۔",
                       "The children who are playing in the park are my nephews."},
                      {"بچے سو گئے ہوں گے۔", "The children must have fallen asleep."},
                      {"اس نے کھانا کھا لیا ہوگا۔", "He must have eaten."},
                      {"بچے صحن میں کھیلتے رہے۔", "The children kept playing in the courtyard."},
                      {"میں تمہیں فون کرتا رہا۔", "I kept phoning you."},
                      {"میرے پاس ایک سو پچاس روپے ہیں۔", "I have one hundred and fifty rupees."},
                      {"اس نے پچاس روپے کا قلم خریدا۔", "He bought a pen for fifty rupees."},
                      {"اپنا خیال رکھیں۔", "Take care of yourself."},
                      {"اچھا، اب میں چلتا ہوں۔", "Okay, I am leaving now."},
                      {"نیا سال مبارک ہو!", "Happy New Year!"},
                      {"میں لاہور گیا ہوں۔", "I have gone to Lahore."},
                      {"میرا فون کام نہیں کر رہا۔", "My phone is not working."},
                      {"وہ آج اسکول نہیں جا رہی۔", "She is not going to school today."},
                      {"بارش ہوتی رہی۔", "It kept raining."},
                      {"کیا آپ کو یاد ہے؟", "Do you remember?"},
                      {"میں کل بہت مصروف ہوں گا۔", "I will be very busy tomorrow."},
                      {"اگر تم آؤ گے تو میں بہت خوش ہوں گا۔", "If you come, I will be very happy."},
                      {"وہ نہیں آیا ہوگا۔", "He must not have come."},
                      {"مہمان نہیں آئے ہوں گے۔", "The guests must not have come."},
                      {"وہ نہیں سو رہا ہوگا۔", "He must not be sleeping."},
                      {"میرے بہت سے دوست ہیں۔", "I have many friends."},
                      {"بہت سے لوگ بازار میں تھے۔", "Many people were in the market."},
                      {"شہر میں بہت سی دکانیں ہیں۔", "There are many shops in the city."},
                      {"میرا بیٹا کالج میں پڑھتا ہے۔", "My son studies at college."},
                      {"میری بیٹی یونیورسٹی میں پڑھ رہی ہے۔", "My daughter is studying at university."},
                      {"وہ گھر پر کام کرتی ہے۔", "She works at home."},
                      {"اسکول میں تین سو بچے ہیں۔", "There are three hundred children in the school."},
                      {"وہ اخبار پڑھ رہا ہے۔", "He is reading a newspaper."},
                      {"میں نے خان صاحب کو فون کیا۔", "I phoned Mr Khan."},
                      {"احمد صاحب دفتر میں ہیں۔", "Mr Ahmad is in the office."},
                      {"ڈاکٹر صاحب آج نہیں آئے۔", "The doctor did not come today."},
                      {"میرے استاد صاحب بہت اچھے ہیں۔", "My teacher is very good."},
                      {"میں تمہیں پھر فون کروں گا۔", "I will phone you again."},
                      {"بارش پھر شروع ہو گئی۔", "The rain began again."},
                      {"پھر وہ گھر گیا۔", "Then he went home."},
                      {"میں نے ووٹ دیا۔", "I voted."},
                      {"ہم نے کل ووٹ دیا۔", "We voted yesterday."},
                      {"اس نے آج چھٹی لی۔", "He took a day off today."},
                      {"وزیر نے استعفی دیا۔", "The minister resigned."},
                      {"میں نے اسے کتاب دے دی۔", "I gave him the book."},
                      {"آج بہت ٹھنڈ ہے۔", "It is very cold today."},
                      {"کل بہت ٹھنڈ تھی۔", "It was very cold yesterday."},
                      {"بہت دیر ہو گئی ہے۔", "It is very late."},
                      {"اب دیر ہو گئی ہے۔", "It is late now."},
                      {"بہت گرمی ہو گئی ہے۔", "It is very hot."},
                      {"مجھے دیر ہو گئی ہے۔", "I am late."},
                      {"وہ بیمار ہو گیا ہے۔", "He has fallen ill."},
                      {"وہ کتاب جو میں نے خریدی مہنگی تھی۔", "The book that I bought was expensive."},
                      {"وہ عورت جو یہاں رہتی ہے میری خالہ ہے۔", "The woman who lives here is my aunt."},
                      {"وہ لوگ جو یہاں رہتے ہیں بہت خوش ہیں۔", "The people who live here are very happy."},
                      {"جس آدمی سے میں ملا وہ ڈاکٹر تھا۔", "The man I met was a doctor."},
                      {"جن بچوں نے کھانا کھایا وہ سو گئے۔", "The children who ate fell asleep."},
                      {"جس گھر میں ہم رہتے ہیں وہ بہت پرانا ہے۔", "The house we live in is very old."},
                      {"جن بچوں کو میں پڑھاتا ہوں وہ بہت ذہین ہیں۔", "The children I teach are very clever."},
                      {"جو بھی محنت کرے گا وہ کامیاب ہو گا۔", "Whoever works hard will succeed."},
                      {"جو کچھ تم نے کیا، وہ بہت اچھا تھا۔", "What you did was very good."},
                      {"جس عورت کی بیٹی بیمار ہے وہ یہاں ہے۔", "The woman whose daughter is ill is here."},
                      {"جو لڑکا کل آیا، وہ میرا بھائی ہے۔", "The boy who came yesterday is my brother."},
                      {"جو لوگ محنت کرتے ہیں وہ کامیاب ہوتے ہیں۔", "The people who work hard succeed."},
                      {"وہ نہیں آیا اس لیے کہ وہ بیمار تھا۔", "He did not come because he was ill."},
                      {"میں بیمار تھا، اس لیے میں نہیں آیا۔", "I was ill, so I did not come."},
                      {"اندھیرا ہو گیا ہے۔", "It is dark."},
                      {"باہر بہت اندھیرا ہے۔", "It is very dark outside."},
                      {"اب صبح ہو گئی ہے۔", "It is morning now."},
                      {"باہر رات ہو گئی ہے۔", "It is night outside."},
                      {"مجھے صبح چائے چاہیے۔", "I need tea in the morning."},
                      {"باغ میں آم کا درخت ہے۔", "There is a mango tree in the garden."},
                      {"گاؤں میں کسان کا گھر ہے۔", "The farmer has a house in the village."},
                      {"کمرے میں بلی کا بستر ہے۔", "The cat has a bed in the room."},
                      {"لاہور میں علی کا گھر ہے۔", "Ali has a house in Lahore."},
                      {"اس کمرے کی دو کھڑکیاں ہیں۔", "This room has two windows."},
                      {"وہ جلد ہی آئے گا۔", "He will come soon."},
                      {"میں بھی بازار جاؤں گا۔", "I will also go to the market."},
                      {"علی بھی بیمار ہے۔", "Ali is also ill."},
                      {"وہ چائے بھی پیتا ہے۔", "He also drinks tea."},
                      {"میں نے بھی کھانا کھایا۔", "I also ate."},
                      {"میں بس اسٹاپ پر کھڑا ہوں۔", "I am standing at the bus stop."},
                      {"میں ریلوے اسٹیشن پر اپنے دوست سے ملا۔", "I met my friend at the railway station."},
                      {"کتاب میز پر ہے۔", "The book is on the table."},
                      {"میرے پاس وقت نہیں ہے۔", "I do not have time."},
                      // نہیں inside a compound verb, in every tense.
                      {"وہ کام نہیں کرتا۔", "He does not work."},
                      {"میں نے اس کی مدد نہیں کی۔", "I did not help him."},
                      {"وہ کل کام نہیں کرے گی۔", "She will not work tomorrow."},
                      {"میں فون نہیں کروں گا۔", "I will not phone."},
                      {"شور مت کرو۔", "Do not make a noise."},
                      // Everyday questions that have a word-by-word parse of their own, said whole.
                      {"کیا حال ہے؟", "How are you?"},
                      {"کیا وقت ہوا ہے؟", "What time is it?"},
                      {"آج کون سی تاریخ ہے؟", "What is the date today?"},
                      {"آج علی کی سالگرہ ہے۔", "Today is Ali's birthday."},
                      {"وہ بس جو یہاں رکتی ہے بہت پرانی ہے۔", "The bus that stops here is very old."},
                      {"جو ٹرین کراچی جاتی ہے وہ دیر سے آئی۔", "The train that goes to Karachi came late."},
                      {"وہ دکان جو کونے میں ہے بند ہے۔", "The shop that is in the corner is closed."},
                      {"وہ بلی جو صحن میں سوتی ہے موٹی ہے۔", "The cat who sleeps in the courtyard is fat."},
                      {"وہ لوگ جو شہر میں رہتے ہیں بہت مصروف ہوتے ہیں۔",
                       "The people who live in the city are very busy."},
                      {"وہ طالب علم جو یہاں رہتا ہے بیمار ہے۔", "The student who lives here is ill."},
                      {"میرا نام کریم ہے۔", "My name is Karim."},
                      {"میرے بھائی کا نام عمر ہے۔", "My brother's name is Umar."},
                      {"کل میری سالگرہ ہے۔", "Tomorrow is my birthday."},
                      {"کل علی کی شادی ہے۔", "Tomorrow is Ali's wedding."},
                      {"کل اسکول کی چھٹی ہے۔", "Tomorrow is a school holiday."},
                      {"کل میں لاہور جاؤں گا۔", "Tomorrow I will go to Lahore."},
                      {"میں نے وہ کتاب پڑھی جو تم نے دی۔", "I read the book that you gave."},
                      {"مجھے وہ قمیض پسند ہے جو تم نے خریدی۔", "I like the shirt that you bought."},
                      {"ہم اس عورت کو جانتے ہیں جو یہاں رہتی ہے۔", "We know the woman who lives here."},
                      {"یہ وہ بس ہے جو لاہور جاتی ہے۔", "This is the bus that goes to Lahore."},
                      {"یہ وہ کمرہ ہے جس میں ہم سوتے ہیں۔", "This is the room we sleep in."},
                      {"جو بھی جلدی آئے گا اسے جگہ ملے گی۔", "Whoever comes early will get a place."},
                      {"جو محنت کرتے ہیں وہ کامیاب ہوتے ہیں۔", "Those who work hard succeed."},
                      {"جو کچھ ہوا وہ بہت برا تھا۔", "What happened was very bad."},
                      {"ہمیں کل تنخواہ ملے گی۔", "We will get a salary tomorrow."},
                      {"اگر تمہیں پیاس لگی ہے، پانی پی لو۔", "If you are thirsty, drink water."},
                      {"اگر تم آؤ گے، ہم بازار چلیں گے۔", "If you come, we will go to the market."},
                      {"جب بارش رکے گی ہم باہر جائیں گے۔", "When the rain stops, we will go outside."},
                      {"جب تک میں واپس نہیں آتا، یہاں بیٹھو۔", "Sit here until I come back."},
                      {"جب تک تم نہیں آؤ گے میں انتظار کروں گا۔", "I will wait until you come."},
                      {"جلدی کریں ورنہ امی ناراض ہوں گی۔", "Hurry up, otherwise mother will be angry."},
                      {"دروازہ بند کرو ورنہ بلی اندر آ جائے گی۔",
                       "Close the door, otherwise the cat will come inside."},
                      {"بارش ہو رہی تھی اس لیے ہم گھر پر رہے۔", "It was raining, so we stayed at home."},
                      {"کھانا کھانے کے بعد میں سو گیا۔", "After eating, I fell asleep."},
                      {"اسکول جانے سے پہلے وہ ناشتہ کرتی ہے۔", "She has breakfast before going to school."},
                      {"کھانے کے بعد یہ دوائی لیں۔", "After eating, take this medicine."},
                      // بھی after a dative is "also"; in a negated clause "either", after a time phrase too.
                      {"مجھے بھی پانی چاہیے۔", "I also need water."},
                      {"میری بہن کو بھی چائے پسند نہیں ہے۔", "My sister does not like tea either."},
                      {"علی بھی اسکول نہیں گیا۔", "Ali did not go to school either."},
                      {"ہم بھی کل بازار نہیں گئے۔", "We did not go to the market yesterday either."},
                      // A time phrase before a possessor is the subject in every tense, with the tense's own
                      // reading of کل; its future is the English present.
                      {"کل علی کی سالگرہ تھی۔", "Yesterday was Ali's birthday."},
                      {"کل ہماری چھٹی ہوگی۔", "Tomorrow is our holiday."},
                      {"کل اسکول کی چھٹی تھی۔", "Yesterday was a school holiday."},
                      {"کل رات ان کی شادی تھی۔", "Last night was their wedding."},
                      {"پرسوں سارہ کی سالگرہ ہے۔", "The day after tomorrow is Sara's birthday."},
                      {"کل ہماری چھٹی نہیں ہوگی۔", "Tomorrow is not our holiday."},
                      // A possessor before ایک or بہت سے: one of, many of; a thing there says what kind, a
                      // measure what it holds; a place before a possessor still has.
                      {"میری ایک بہن ڈاکٹر ہے۔", "One of my sisters is a doctor."},
                      {"میں نے اپنے ایک دوست کو فون کیا۔", "I phoned one of my friends."},
                      {"اس کے بہت سے دوست امریکہ میں ہیں۔", "Many of his friends are in America."},
                      {"میز پر چائے کا ایک کپ ہے۔", "There is a cup of tea on the table."},
                      {"باغ میں آم کا ایک درخت تھا۔", "There was a mango tree in the garden."},
                      {"گاؤں میں ہمارا ایک گھر ہے۔", "We have a house in the village."},
                      // After a نے subject a plural verb shows a plural object; a bare object bought is "a",
                      // of other perfectives "the"; بہت سے makes a counted existential plural.
                      {"میں نے آج آم خریدے۔", "I bought mangoes today."},
                      {"بچوں نے بسکٹ کھائے۔", "The children ate biscuits."},
                      {"امی نے انڈے اور ٹماٹر خریدے۔", "Mother bought eggs and tomatoes."},
                      {"ابو نے چائے اور کیک خریدا۔", "Father bought tea and cake."},
                      {"سارہ نے نیا لیپ ٹاپ خریدا۔", "Sara bought a new laptop."},
                      {"لڑکے نے کھڑکی توڑ دی۔", "The boy broke the window."},
                      {"شہر میں بہت سے ہسپتال ہیں۔", "There are many hospitals in the city."},
                      // The newspaper one reads as a habit is "the".
                      {"میرے ابو اخبار پڑھتے ہیں۔", "My father reads the newspaper."},
                  });
}

// Clauses of everyday speech: a condition contrary to fact (were, had come; would, would have), its main
// clause without a subject taking the condition's, negated rain and a negated perfective after اگر (the
// present), a relative clause after a bare object (the, that), ہر روز after the subject, کسی before نے
// (someone; nobody with a negation, the verb then without its not), خود before the verb (the reflexive
// of the subject), a unit of measure before a bare noun (of, a dozen without it) and کے پاس in a
// condition contrary to fact (had).
TEST_F(InstalledRoad, ClausesOfEverydaySpeechReadAsWholeSentences)
{
    ExpectEnglish(
        "clauses",
        {
            {"اگر میں بیمار نہ ہوتا تو میں اسکول جاتا۔", "If I were not ill, I would go to school."},
            {"اگر وہ جلدی آتی تو ہم ساتھ کھانا کھاتے۔",
             "If she had come early, we would have eaten together."},
            {"اگر تم نہ آتے تو ہم کھانا نہ کھاتے۔", "If you had not come, we would not have eaten."},
            {"اگر میں امیر ہوتا تو گاڑی خریدتا۔", "If I were rich, I would buy a car."},
            {"اگر بارش نہیں ہوئی تو ہم میچ کھیلیں گے۔", "If it does not rain, we will play a match."},
            {"اگر ٹرین نہ آئی تو ہم بس سے جائیں گے۔", "If the train does not come, we will go by bus."},
            {"بارش نہیں ہوئی۔", "It did not rain."},
            {"سارہ نے خط پڑھا جو علی نے لکھا تھا۔", "Sara read the letter that Ali had written."},
            {"میں اپنے چچا کے گھر ہر روز جاتا ہوں۔", "I go to my uncle's house every day."},
            {"کسی نے میری کتاب لے لی۔", "Someone took my book."},
            {"امی نے خود کیک بنایا۔", "Mother made the cake herself."},
            {"ہم خود اپنا کمرہ صاف کریں گے۔", "We will clean our room ourselves."},
            {"علی نے خود چائے بنائی۔", "Ali made tea himself."},
            {"اس نے تین گلاس دودھ پیا۔", "He drank three glasses of milk."},
            {"میں نے دو کلو آلو خریدے۔", "I bought two kilos of potatoes."},
            {"ہمیں ایک درجن کیلے چاہئیں۔", "We need a dozen bananas."},
            {"کسی نے دروازہ نہیں کھولا۔", "Nobody opened the door."},
            {"اگر ہمارے پاس پیسے ہوتے تو ہم گھر خریدتے۔", "If we had money, we would buy a house."},
        });
}

// A converb (a stem with کر, کے or کر کے) is what the subject did first, "after" with the -ing form and
// its own object, in every tense of the main verb; the object before it is the converb's (کھانا کھا کر is
// after eating, not food that fell asleep). A habitual with ہوا / ہوئی is the manner, sitting with ہوئے and a
// copula the progressive; مل کر is together and مہربانی کر کے stays please.
TEST_F(InstalledRoad, ConverbsAndParticiplesSayWhatCameFirstAndHow)
{
    ExpectEnglish("converbs",
                  {
                      {"وہ کھانا کھا کر سو گیا۔", "He fell asleep after eating."},
                      {"میں نے چائے بنا کے اخبار پڑھا۔", "I read the newspaper after making tea."},
                      {"ہم کام ختم کر کے گھر جائیں گے۔", "We will go home after finishing work."},
                      {"وہ نہا کر ناشتہ کرے گی۔", "She will have breakfast after bathing."},
                      {"علی دوڑتا ہوا اسکول گیا۔", "Ali went to school running."},
                      {"لڑکی روتی ہوئی گھر آئی۔", "The girl came home crying."},
                      {"بچے فرش پر بیٹھے ہوئے تھے۔", "The children were sitting on the floor."},
                      {"بچے مل کر کھیلتے ہیں۔", "The children play together."},
                      {"مہربانی کر کے دروازہ بند کریں۔", "Please close the door."},
                  });
}

// Everyday names and phrases read as a reader expects: names of one word and of several (اسلام آباد)
// in their English spelling, greetings and thanks before a comma, compound verbs of loanwords and
// adverbs of two words; everyday fixed phrases (فکر نہ کرو, کوئی مسئلہ نہیں), compound verbs of the house
// and the news (صاف کرنا, گم کرنا, ریٹائر ہونا), feelings with a dative (غصہ آنا, خوشی ہونا) and the
// oblique plural of nouns in و (ڈاکوؤں); being very glad, the guest's تشریف لائیے, how often a day,
// names in their usual spelling (a website's with no article) and English loanwords in Urdu script.
TEST_F(InstalledRoad, EverydayNamesAndPhrasesComeOutAsAReaderExpects)
{
    ExpectEnglish("everyday",
                  {
                      {"خالد اور آمنہ کراچی گئے۔", "Khalid and Amna went to Karachi."},
                      {"میری پھوپھی اسلام آباد میں رہتی ہیں۔", "My aunt lives in Islamabad."},
                      {"وہ فیصل آباد سے آیا۔", "He came from Faisalabad."},
                      {"میں سعودی عرب گیا۔", "I went to Saudi Arabia."},
                      {"وعلیکم السلام، میں ٹھیک ہوں، شکریہ۔", "Hello, I am fine, thank you."},
                      {"بہت شکریہ، خدا حافظ۔", "Thank you very much, goodbye."},
                      {"میں نے آن لائن ٹکٹ بک کیا۔", "I booked the ticket online."},
                      {"میرا دانت درد کر رہا ہے۔", "My tooth is hurting."},
                      {"ہم آہستہ آہستہ چلے۔", "We walked slowly."},
                      {"آج کل بہت گرمی ہے۔", "It is very hot these days."},
                      {"میں نے ویڈیو ڈاؤن لوڈ کی۔", "I downloaded the video."},
                      {"جہاز وقت پر پہنچا۔", "The plane arrived on time."},
                      {"میں اپنے والدین کے ساتھ رہتا ہوں۔", "I live with my parents."},
                      {"پولیس نے مظاہرین کو منتشر کر دیا۔", "The police dispersed the protesters."},
                      {"فکر نہ کرو۔", "Don't worry."},
                      {"کوئی مسئلہ نہیں، میں آ جاؤں گا۔", "No problem, I will come."},
                      {"جلدی کریں، بس آ رہی ہے۔", "Hurry up, the bus is coming."},
                      {"ارے، تم یہاں ہو!", "Hey, you are here!"},
                      {"سب خیریت ہے؟", "Is everything all right?"},
                      {"مجھے نہیں معلوم۔", "I don't know."},
                      {"اپنا خیال رکھیں۔", "Take care of yourself."},
                      {"سالگرہ مبارک ہو!", "Happy birthday!"},
                      {"باتھ روم کہاں ہے؟", "Where is the bathroom?"},
                      {"وہ کبھی کبھی ہمارے گھر آتا ہے۔", "He comes to our house sometimes."},
                      {"ہم بعد میں بازار جائیں گے۔", "We will go to the market later."},
                      {"آخر کار بارش رک گئی۔", "Finally the rain stopped."},
                      {"امی نے کچن صاف کیا۔", "Mother cleaned the kitchen."},
                      {"میں نے اپنی چابی گم کر دی۔", "I lost my key."},
                      {"حکومت نے ٹیکس کم کیا۔", "The government reduced the tax."},
                      {"میرے ابو ریٹائر ہو گئے۔", "My father retired."},
                      {"ٹرک الٹ گیا۔", "The lorry overturned."},
                      {"پولیس نے ڈاکوؤں کو پکڑ لیا۔", "The police caught the robbers."},
                      {"ہماری ٹیم نے ٹاس جیتا۔", "Our team won the toss."},
                      {"بس اڈہ قریب ہے۔", "The bus station is nearby."},
                      {"اسے غصہ آ گیا۔", "He got angry."},
                      {"مجھے خوشی ہوئی۔", "I felt happy."},
                      {"اس نے فیصلے کے خلاف اپیل کی۔", "He appealed against the decision."},
                      {"عدالت نے مقدمے کی سماعت کی۔", "The court heard the case."},
                      {"مجھے بہت خوشی ہوئی۔", "I was very happy."},
                      {"تم سے مل کر بہت خوشی ہوئی۔", "I am very glad to meet you."},
                      {"تشریف لائیے۔", "Please come in."},
                      {"میں تھوڑی دیر میں واپس آؤں گا۔", "I will come back in a little while."},
                      {"اصغر دن میں دو بار چائے پیتا ہے۔", "Asghar drinks tea twice a day."},
                      {"ذیشان اور نمرہ کل آئیں گے۔", "Zeeshan and Nimra will come tomorrow."},
                      {"اکبر کی دکان مال روڈ پر ہے۔", "Akbar's shop is on Mall Road."},
                      {"عاطف نے یوٹیوب پر ایک ویڈیو دیکھی۔", "Atif saw a video on YouTube."},
                      {"سوری، میں کل نہیں آ سکا۔", "Sorry, I could not come yesterday."},
                      {"میرا بیڈروم بہت چھوٹا ہے۔", "My bedroom is very small."},
                      {"ٹھیک ہے، میں کل آؤں گا۔", "Okay, I will come tomorrow."},
                      {"کیا سب ٹھیک ہے؟", "Is everything all right?"},
                      {"ذرا سنیے۔", "Excuse me."},
                      {"مجھے ایک پینسل چاہیے۔", "I need a pencil."},
                      {"مجھے سر میں درد ہے۔", "I have a headache."},
                      {"میں دانت کے ڈاکٹر کے پاس گیا۔", "I went to the dentist."},
                      {"ٹرک نے ایک کتے کو کچل دیا۔", "The lorry ran over a dog."},
                      {"سڑک پر بہت گڑھے ہیں۔", "There are a lot of potholes on the road."},
                      {"میں نے اپنی سی وی بھیج دی۔", "I sent my CV."},
                      {"ہمارے خانساماں نے قورمہ بنایا۔", "Our cook made korma."},
                      {"بچہ فرش پر رینگ رہا ہے۔", "The child is crawling on the floor."},
                      {"نرس نے میرا ٹمپریچر چیک کیا۔", "The nurse checked my temperature."},
                      {"طالب علموں نے کلاس میں شور مچایا۔", "The students made noise in the class."},
                      {"دادا جی کو شوگر ہے۔", "Grandfather has diabetes."},
                      {"نانی نے بچوں کو عیدی دی۔", "Grandmother gave the children Eid money."},
                      {"استانی نے بچوں کو سزا دی۔", "The teacher punished the children."},
                      {"میں نے کل امتحان دیا۔", "I took an exam yesterday."},
                      {"علی نے مقابلے میں حصہ لیا۔", "Ali took part in the competition."},
                      {"لوگوں نے دکان کے باہر قطار لگائی۔", "The people queued outside the shop."},
                      {"وہ ویٹر جو یہاں کام کرتا ہے بہت اچھا ہے۔", "The waiter who works here is very good."},
                      {"خیر مبارک۔", "Same to you."},
                      {"جلدی ٹھیک ہو جاؤ۔", "Get well soon."},
                      {"آپ کا دن اچھا گزرے۔", "Have a nice day."},
                      {"شکریہ کی کوئی بات نہیں۔", "Don't mention it."},
                      {"معاف کرنا، میں دیر سے آیا۔", "Sorry, I came late."},
                      {"بچوں کو پینے کا پانی دو۔", "Give the children drinking water."},
                      {"ابو شیو کر رہے ہیں۔", "Father is shaving."},
                      {"ٹیکسی ڈرائیور نے زیادہ پیسے مانگے۔", "The taxi driver asked for more money."},
                      {"ہم نے سالگرہ کا کیک کاٹا۔", "We cut the birthday cake."},
                      {"ابو عید کی نماز کے لیے مسجد گئے۔", "Father went to the mosque for the Eid prayers."},
                      {"عید مبارک ہو!", "Happy Eid!"},
                      {"آداب، آپ کیسے ہیں؟", "Hello, how are you?"},
                      {"انشاءاللہ، میں کل آؤں گا۔", "God willing, I will come tomorrow."},
                      {"رمضان مبارک ہو!", "Happy Ramadan!"},
                      {"شادی مبارک ہو!", "Congratulations on your wedding!"},
                  });
}

// Offices, the news, relatives and character: compound verbs whose English verb is also a noun of
// the pair (fine, email, post, graduate) in the past, a noun of several words in a subject or object,
// اتنا as "so" before an adjective, an adjective of two words, دلہا with no oblique change, an Arabic
// plural, and names of people and towns in their usual spelling rather than the romaniser's.
TEST_F(InstalledRoad, WordsOfOfficesTheNewsAndRelativesAndNamesReadAsAReaderExpects)
{
    ExpectEnglish(
        "offices",
        {
            {"ٹریفک پولیس نے ڈرائیور کا چالان کیا۔", "The traffic police fined the driver."},
            {"اس نے مجھے رپورٹ ای میل کر دی۔", "He emailed me the report."},
            {"اس نے اپنی تصویر پوسٹ کی۔", "He posted his picture."},
            {"میرا بیٹا پچھلے سال گریجویٹ ہوا۔", "My son graduated last year."},
            {"ماہرین نے بجٹ کا تجزیہ کیا۔", "The experts analysed the budget."},
            {"الیکشن کمیشن نے نتائج کا اعلان کیا۔", "The Election Commission announced the results."},
            {"مجھے بینک اسٹیٹمنٹ چاہیے۔", "I need a bank statement."},
            {"وزیر اعلی نے متاثرہ علاقے کا دورہ کیا۔", "The chief minister visited the affected area."},
            {"تم اتنے اداس کیوں ہو؟", "Why are you so sad?"},
            {"یہ کمرہ اتنا بڑا ہے۔", "This room is so big."},
            {"میرے والد بہت سخت مزاج ہیں۔", "My father is very strict."},
            {"دلہا کا بھائی ڈاکٹر ہے۔", "The groom's brother is a doctor."},
            {"غلام رسول ہمارے ڈرائیور ہیں۔", "Ghulam Rasool is our driver."},
            {"ریحانہ اور تسنیم بہنیں ہیں۔", "Rehana and Tasneem are sisters."},
            {"ثنا نے مظفرآباد سے فون کیا۔", "Sana phoned from Muzaffarabad."},
            {"وہ خانیوال میں رہتا ہے۔", "He lives in Khanewal."},
        });
}

// Words of the shop, the office, the doctor and the news, nouns of several words (summer holidays,
// heart attack, press conference), compound verbs with دینا and لگانا (apply, inject, lock, take the
// attendance), adjectives of two words (foreign, international), a lot of before a mass noun, and polite
// phrases said as a whole sentence or borrowed from English (please, thank you).
TEST_F(InstalledRoad, EverydayWordsOfShopOfficeDoctorAndNewsComeOutInEnglish)
{
    ExpectEnglish(
        "everyday5",
        {
            {"نرس نے بچے کو انجکشن لگایا۔", "The nurse injected the child."},
            {"ابو نے دکان کو تالا لگایا۔", "Father locked the shop."},
            {"میری بہن نے نوکری کے لیے درخواست دی۔", "My sister applied for the job."},
            {"استانی نے حاضری لگائی۔", "The teacher took the attendance."},
            {"گرمیوں کی چھٹیوں میں ہم مری گئے۔", "We went to Murree in the summer holidays."},
            {"دادا جان کا بلڈ پریشر ہائی ہے۔", "Grandfather's blood pressure is high."},
            {"ہم نے مہینے کا راشن خرید لیا۔", "We bought the month's groceries."},
            {"وزیراعظم نے پریس کانفرنس سے خطاب کیا۔", "The prime minister addressed the press conference."},
            {"حادثے میں دو افراد جاں بحق ہو گئے۔", "Two people died in the accident."},
            {"اسے ہارٹ اٹیک ہوا۔", "He had a heart attack."},
            {"میرا اکاؤنٹ ہیک ہو گیا۔", "My account was hacked."},
            {"میرا کلاس فیلو بہت ذہین ہے۔", "My classmate is very clever."},
            {"بھکاری نے پیسے مانگے۔", "The beggar asked for money."},
            {"اسے کل ایک انہیلر ملا۔", "He got an inhaler yesterday."},
            {"ہم دائیں مڑے۔", "We turned right."},
            {"اس نے مجھے بہت سا کام دیا۔", "He gave me a lot of work."},
            {"آپ سے بات کر کے اچھا لگا۔", "It was nice talking to you."},
            {"دوبارہ آئیے گا۔", "Please come again."},
            {"پلیز دروازہ بند کر دو۔", "Please close the door."},
            {"تھینک یو، میں ٹھیک ہوں۔", "Thank you, I am fine."},
            {"بجلی بحال ہو گئی۔", "The electricity was restored."},
            {"حکومت نے حملے کی مذمت کی۔", "The government condemned the attack."},
            {"غیر ملکی سیاح لاہور آئے۔", "The foreign tourists came to Lahore."},
            {"یہ ایک بین الاقوامی کانفرنس ہے۔", "This is an international conference."},
        });
}

// Words of travel, school, the news and character: adjectives of two words (also after a word that
// starts a noun of several words), Arabic plurals, a compound verb with دینا, a noun of several
// words naming a person, and an English verb that is also a noun keeping the noun's plural.
TEST_F(InstalledRoad, EverydayWordsOfTravelNewsAndCharacterComeOutInEnglish)
{
    ExpectEnglish("everyday7", {
                                   {"وہ بہت خود غرض ہے۔", "He is very selfish."},
                                   {"میری دادی بہت نرم دل ہیں۔", "My grandmother is very soft-hearted."},
                                   {"یہ سڑک ون وے ہے۔", "This road is one-way."},
                                   {"ملک کی برآمدات بڑھ گئی ہیں۔", "The country's exports have increased."},
                                   {"اس نے مجھے دھمکی دی۔", "He threatened me."},
                                   {"ایس ایچ او نے ملزم کو گرفتار کیا۔", "The SHO arrested the accused."},
                                   {"پولیس نے مقدمہ درج کیا۔", "The police registered the case."},
                                   {"میرے پاس تین رجسٹر ہیں۔", "I have three registers."},
                                   {"وہ ایک پاکستانی ڈاکٹر ہے۔", "He is a Pakistani doctor."},
                                   {"میرا ہمسفر بہت باتونی تھا۔", "My fellow traveller was very talkative."},
                               });
}

// سب alone is everyone (with نے, کو, سے), an infinitive with کو before کہنا is what one is told to do,
// تو after a جب / اگر clause joins the clauses (never "you"), a dative with ہوتا after اگر is contrary
// to fact, بہت before a compound verb's noun is "a lot", and روز before a time of day is "every".
TEST_F(InstalledRoad, EveryoneToldToAndIfIHadKnownReadAsEnglishSaysThem)
{
    ExpectEnglish("clauses6",
                  {
                      {"سب نے کھانا کھایا۔", "Everyone ate."},
                      {"میں نے سب کو بتا دیا۔", "I told everyone."},
                      {"وہ سب سے پیار کرتی ہے۔", "She loves everyone."},
                      {"امی نے مجھے دکان جانے کو کہا۔", "Mother told me to go to the shop."},
                      {"جب میں گھر پہنچا تو سب سو رہے تھے۔", "When I arrived home, everyone was sleeping."},
                      {"جب میں بیمار تھا تو اسکول نہیں گیا۔", "When I was ill, I did not go to school."},
                      {"اگر مجھے پتا ہوتا تو میں آ جاتا۔", "If I had known, I would have come."},
                      {"آپ نے میری بہت مدد کی۔", "You helped me a lot."},
                      {"میں نے اس کا بہت انتظار کیا۔", "I waited for him a lot."},
                      {"وہ روز صبح سات بجے اٹھتا ہے۔", "He gets up at seven o'clock every morning."},
                  });
}

// A request takes the noun before it as its object, after a place phrase or before it, and after a
// converb (not "The book put on the table."); جلدی in a request is quickly, elsewhere still early, and
// a pronoun or a noun with نے before the verb stays its subject.
TEST_F(InstalledRoad, RequestsTakeTheirObjectAfterAPlaceAndComeQuickly)
{
    ExpectEnglish("clauses7", {
                                  {"میز پر کتاب رکھو۔", "Put the book on the table."},
                                  {"کتاب میز پر رکھو۔", "Put the book on the table."},
                                  {"دروازے پر چابی چھوڑ دو۔", "Leave the key at the door."},
                                  {"چائے میں چینی ڈال دو۔", "Put sugar in the tea."},
                                  {"مہمانوں کے لیے چائے بنا دو۔", "Make tea for the guests."},
                                  {"اپنا بورڈنگ پاس دکھائیں۔", "Show your boarding pass."},
                                  {"جلدی آؤ۔", "Come quickly."},
                                  {"براہ کرم بیٹھیے۔", "Please sit down."},
                                  {"ہر صبح وہ جلدی اٹھتی ہے۔", "Every morning she gets up early."},
                                  {"علی نے میز پر کتاب رکھی۔", "Ali put the book on the table."},
                              });
}

// A thing taken somewhere (لے جانا) goes "to" a bare place after its object, with or without کو, and
// the imperative لے جاؤ takes its object; a lone noun before it, or before لے آؤ, stays what is carried.
TEST_F(InstalledRoad, WhatIsTakenGoesToABarePlace)
{
    ExpectEnglish("carry", {
                               {"یہ خط ڈاک خانے لے جاؤ۔", "Take this letter to the post office."},
                               {"ابو گاڑی ورکشاپ لے گئے۔", "Father took the car to the workshop."},
                               {"وہ اپنی بہن کو بازار لے گئی۔", "She took her sister to the market."},
                               {"کتاب لے جاؤ۔", "Take the book."},
                               {"گوشت لے آؤ۔", "Bring meat."},
                               {"وہ کتاب لے گیا۔", "He took the book."},
                           });
}

// دونوں makes its noun plural where the noun's form does not show its number and no verb agrees with it.
TEST_F(InstalledRoad, BothTakesAPluralNoun)
{
    ExpectEnglish("both", {
                              {"دونوں ہاتھ دھو لو۔", "Wash both hands."},
                              {"دونوں بھائی اسکول گئے۔", "Both brothers went to school."},
                              {"دونوں کتابیں اچھی ہیں۔", "Both books are good."},
                          });
}

// A noun whose form hides its number takes it from an adjective in its plural form or from تمام / کئی, and
// سارا before a plural or a mass object is "all the"; a bare noun alone, or سارا before a time, keeps its
// number and its word (not "the whole dish", "the all guests").
TEST_F(InstalledRoad, BareObjectsTakeTheNumberTheirWordsShow)
{
    ExpectEnglish("number", {
                                {"سارے برتن دھو دو۔", "Wash all the dishes."},
                                {"گندے برتن سنک میں رکھ دو۔", "Put the dirty dishes in the sink."},
                                {"سارا دودھ پی لو۔", "Drink all the milk."},
                                {"تمام مہمان آ گئے ہیں۔", "All the guests have come."},
                                {"کئی کاغذ گم ہو گئے۔", "Several papers disappeared."},
                                {"میز سے کاغذ اٹھا لو۔", "Pick up the paper from the table."},
                                {"وہ سارا دن سوتا رہا۔", "He kept sleeping all day."},
                            });
}

// لے آنا and پہنچانا take what is carried "to" a bare place after it, گھر home; a unit without its contents
// and two joined nouns are never that place (not "Bring a dozen to the egg").
TEST_F(InstalledRoad, BringAndDeliverGoToABarePlace)
{
    ExpectEnglish("bring",
                  {
                      {"یہ پارسل دفتر پہنچا دو۔", "Deliver this parcel to the office."},
                      {"بچوں کو گھر لے آؤ۔", "Bring the children home."},
                      {"دکان سے ایک درجن انڈے لے آؤ۔", "Bring a dozen eggs from the shop."},
                      {"بازار سے آدھا کلو گوشت لے آؤ۔", "Bring half a kilo of meat from the market."},
                  });
}

// A request whose converb holds the object and whose verb has none does both to it, the converb first;
// a verb with its own object, or one that takes none, keeps the converb as what came before.
TEST_F(InstalledRoad, ARequestDoesItsConverbAndItsVerbToOneObject)
{
    ExpectEnglish("converb",
                  {
                      {"سبزی کاٹ کر ہانڈی میں ڈال دو۔", "Cut the vegetables and put them in the pot."},
                      {"کپڑے تہہ کر کے الماری میں رکھ دو۔", "Fold the clothes and put them in the cupboard."},
                      {"ہاتھ دھو کر کھانا کھاؤ۔", "Eat after washing your hands."},
                      {"جوتے اتار کر اندر آؤ۔", "Come inside after taking off shoes."},
                  });
}

// Vegetables and dishes handled by the many are plural with no adjective to show it, "the" where they are in
// sight and bare where bought; a bare plural object is "the" after a verb that says the work is done or after
// washing, bare after eating or making. سارا before a plural subject is "all the", ابھی in a negated
// perfective "not yet", a thing before a compound verb's perfect with no agent passive; a request takes out
// with باہر, puts away what has no place and eats what its converb holds.
TEST_F(InstalledRoad, ObjectsSubjectsAndRequestsOfHouseworkReadAsEnglishSaysThem)
{
    ExpectEnglish(
        "housework",
        {
            {"ٹماٹر دھو کر فریج میں رکھ دو۔", "Wash the tomatoes and put them in the fridge."},
            {"امی نے سبزی کاٹ دی ہے۔", "Mother has cut the vegetables."},
            {"امی نے تین سو روپے کی سبزی خریدی۔", "Mother bought vegetables for three hundred rupees."},
            {"میں نے برتن دھو دیے ہیں۔", "I have washed the dishes."},
            {"امی کپڑے دھو رہی ہیں۔", "Mother is washing the clothes."},
            {"بچوں نے سموسے کھائے۔", "The children ate samosas."},
            {"سارے برتن ٹوٹ گئے۔", "All the dishes broke."},
            {"بس ابھی نہیں آئی۔", "The bus has not come yet."},
            {"میں نے ابھی ناشتہ نہیں کیا۔", "I have not had breakfast yet."},
            {"کمرہ صاف کر دیا ہے۔", "The room has been cleaned."},
            {"کرسیاں باہر لے جاؤ۔", "Take the chairs out."},
            {"کپڑے استری کر کے رکھ دو۔", "Iron the clothes and put them away."},
            {"سالن گرم کر کے کھا لو۔", "Heat the curry and eat it."},
        });
}

// School and college take no article where one comes from or goes to; کام پر is at work, and to work after
// a verb of going; a time of day is never where one goes.
TEST_F(InstalledRoad, SchoolWorkAndTimesOfDayReadAsEnglishSaysThem)
{
    ExpectEnglish("places", {
                                {"بچے اسکول سے آ گئے۔", "The children came from school."},
                                {"میں کل کالج نہیں جاؤں گی۔", "I will not go to college tomorrow."},
                                {"ابو کام پر ہیں۔", "Father is at work."},
                                {"وہ صبح کام پر جاتا ہے۔", "He goes to work in the morning."},
                                {"دودھ والا صبح آتا ہے۔", "The milkman comes in the morning."},
                                {"وہ دفتر سے آ گئے۔", "He came from the office."},
                            });
}

// A plural verb after a thing in the singular is a request, not its past (not "The book put on the
// table."); a person with a possessor, a noun whose form does not show its number and two nouns joined
// by اور still take the plural verb as their own.
TEST_F(InstalledRoad, APluralVerbAfterAThingInTheSingularIsARequest)
{
    ExpectEnglish("clauses7-plural",
                  {
                      {"کتاب میز پر رکھیں۔", "Put the book on the table."},
                      {"یہ دوائی دن میں تین بار لیں۔", "Take this medicine three times a day."},
                      {"میری جٹھانی بہت اچھی ہیں۔", "My sister-in-law is very good."},
                      {"کھیتوں میں گندم اور چاول اگتے ہیں۔", "The wheat and rice grow in the fields."},
                      {"اس کے بال لمبے ہیں۔", "His hair is long."},
                  });
}

// A stem with چکا and a copula is the perfect with already (not the stem left in Urdu script); an
// adjective before رہنا is the state it stays in, while a place keeps live and رہا after a stem stays
// the progressive; a past clause before تو says when; a participle with ہوا before a noun is its past
// participle, and a place before it follows the noun; an imperative after کہا کہ is what was asked (جلدی
// in it quickly), and
// a relative clause after the verb that names the object keeps کیا a question (not "What you read ...").
TEST_F(InstalledRoad, AlreadyStayingWhenParticiplesRequestsAndQuestionsWithARelativeClauseAreRead)
{
    ExpectEnglish(
        "clauses8",
        {
            {"وہ یہ کتاب پڑھ چکی ہے۔", "She has already read this book."},
            {"ہم کھانا کھا چکے تھے۔", "We had already eaten."},
            {"دکانیں کل بند رہیں گی۔", "The shops will stay closed tomorrow."},
            {"کمرے میں خاموش رہو۔", "Stay quiet in the room."},
            {"وہ کراچی میں رہتی ہے۔", "She lives in Karachi."},
            {"وہ لنگڑا رہا ہے۔", "He is limping."},
            {"گھنٹی بجی تو بچے باہر آئے۔", "When the bell rang, the children came outside."},
            {"بارش رکی تو ہم گھر گئے۔", "When the rain stopped, we went home."},
            {"جب میں گھر پہنچا تو سب سو رہے تھے۔", "When I arrived home, everyone was sleeping."},
            {"ابلے ہوئے انڈے مزیدار ہیں۔", "The boiled eggs are delicious."},
            {"میز پر رکھا ہوا گلاس صاف ہے۔", "The glass on the table is clean."},
            {"امی نے کہا کہ کھڑکی کھول دو۔", "Mother said to open the window."},
            {"امی نے فون کیا اور کہا کہ جلدی گھر آؤ۔", "Mother phoned and said to come home quickly."},
            {"کیا تم نے وہ خط پڑھا جو میں نے لکھا تھا؟", "Did you read the letter that I had written?"},
            {"میں نے وہ خط پڑھا جو تم نے لکھا تھا۔", "I read the letter that you had written."},
        });
}

// A list of four or more items with commas is one noun phrase, as subject and as object, so the
// sentence keeps its English order (not "I egg from the market, milk, bought sugar, ..."); its items
// take no article, and a three-item list reads as before.
TEST_F(InstalledRoad, ListsOfFourOrMoreItemsWithCommasStayOneNounPhrase)
{
    ExpectEnglish(
        "fragments3-lists",
        {
            {"میں نے بازار سے انڈے، دودھ، چینی، چائے اور ڈبل روٹی خریدی۔",
             "I bought eggs, milk, sugar, tea and bread from the market."},
            {"ہم نے چاول، دال، روٹی، سلاد اور پھل کھایا۔", "We ate rice, lentils, bread, salad and fruit."},
            {"میں نے بازار سے انڈے، دودھ اور چینی خریدی۔", "I bought eggs, milk and sugar from the market."},
            {"علی، احمد، سارہ، زینب اور حنا پارک گئے۔",
             "Ali, Ahmad, Sara, Zainab and Hina went to the park."},
        });
}

// والا after a noun is its man or its people, never dropped (not "The electricity fixed the fan."),
// and before a noun says what that noun has (not "Me the chilli likes food."); an adjective before
// the first noun stays with it.
TEST_F(InstalledRoad, WalaAfterANounIsItsManAndBeforeANounWhatThatOneHas)
{
    ExpectEnglish("fragments3-wala",
                  {
                      {"بجلی والے نے پنکھا ٹھیک کر دیا۔", "The electrician fixed the fan."},
                      {"ہوٹل والوں نے ہمیں ناشتہ دیا۔", "The hotel gave us breakfast."},
                      {"مجھے مرچ والا کھانا پسند ہے۔", "I like food with chilli."},
                      {"مجھے چینی والی چائے پسند نہیں ہے۔", "I do not like tea with sugar."},
                      {"لال گاڑی والے آدمی نے کتاب پڑھی۔", "The man with the red car read the book."},
                  });
}

// A genitive right before the copula says whose the subject is: a pronoun in its own form (mine,
// theirs), a noun with 's, a number of years as an age, a sum of money a price; a genitive governing a
// place word before the copula is still that place (near the river, not "the river's nearby").
TEST_F(InstalledRoad, AGenitiveBeforeTheCopulaSaysWhoseTheSubjectIs)
{
    ExpectEnglish("clauses9-whose", {
                                        {"یہ کتاب میری ہے۔", "This book is mine."},
                                        {"یہ کمرہ بچوں کا نہیں تھا۔", "This room was not the children's."},
                                        {"یہ کھلونے آپ کے ہیں۔", "These toys are yours."},
                                        {"وہ گھر ان کا تھا۔", "That house was theirs."},
                                        {"یہ گھر میرے چچا کا ہے۔", "This house is my uncle's."},
                                        {"یہ بیگ ایک ہزار روپے کا ہے۔", "This bag is one thousand rupees."},
                                        {"میرا بیٹا دس سال کا ہے۔", "My son is ten years old."},
                                        {"اس کا گھر دریا کے قریب تھا۔", "His house was near the river."},
                                        {"یہ قلم کس کا ہے؟", "Whose pen is this?"},
                                    });
}

// A past clause before تو with a main clause in the future says when it will be, in the present (not
// "went ... گے"); اکیلا after the subject is alone at the end, also after an اگر clause (not "you will go
// I alone").
TEST_F(InstalledRoad, APastClauseBeforeAFutureOneSaysWhenAndAloneComesLast)
{
    ExpectEnglish(
        "clauses9-when",
        {
            {"ابو گھر آئے تو ہم بازار جائیں گے۔", "When father comes home, we will go to the market."},
            {"مہمان گئے تو ہم کھانا کھائیں گے۔", "When the guests go, we will eat."},
            {"اگر تم نہیں آئے تو میں اکیلا جاؤں گا۔", "If you do not come, I will go alone."},
            {"وہ اکیلا گاؤں گیا۔", "He went to the village alone."},
        });
}

// A request with a stem and جاؤ takes a place, an adverb and a goal as the simple one does, also when it is
// reported after کہا کہ; the same جاؤ with گے stays the future. Asked for, سو جانا is go to
// sleep; چلے جاؤ is go, not walked.
TEST_F(InstalledRoad, ACompoundRequestTakesItsPlaceAdverbAndGoal)
{
    ExpectEnglish(
        "clauses10-compound",
        {
            {"گھر آ جاؤ۔", "Come home."},
            {"یہاں بیٹھ جاؤ۔", "Sit down here."},
            {"کرسی پر بیٹھ جاؤ۔", "Sit down on the chair."},
            {"ابھی اوپر آ جاؤ۔", "Come upstairs now."},
            {"وہاں رک جاؤ۔", "Stop there."},
            {"اب سو جاؤ۔", "Go to sleep now."},
            {"اب باہر چلے جاؤ۔", "Go outside now."},
            {"کوئی فرق نہیں پڑتا، ہم کل چلے جائیں گے۔", "It doesn't matter, we will go tomorrow."},
            {"امی نے کہا کہ جلدی گھر آ جاؤ۔", "Mother said to come home quickly."},
            {"ابو نے فون کیا اور کہا کہ اسٹیشن آ جاؤ۔", "Father phoned and said to come to the station."},
            {"تم بیٹھ جاؤ گے۔", "You will sit down."},
        });
}

// A request after a person called and a comma is read whole: what it asks for still chooses its sense (the
// bill, not maths), ذرا after the comma is please, and a word called with (بچو) leads it too.
TEST_F(InstalledRoad, ARequestAfterAPersonCalledIsReadWhole)
{
    ExpectEnglish("clauses10-called", {
                                          {"ویٹر، حساب لے آؤ۔", "Waiter, bring the bill."},
                                          {"بیٹا، جلدی گھر آ جاؤ۔", "Son, come home quickly."},
                                          {"بھائی صاحب، ذرا گاڑی روک دیں۔", "Brother, please stop the car."},
                                          {"بچو، ذرا خاموش رہو۔", "Children, please stay quiet."},
                                          {"علی، یہاں آؤ۔", "Ali, come here."},
                                      });
}

// The future of ہونا after a genitive says whose the subject will be, written as one word or two; a plural
// subject keeps the possessor's article (the children's, not children's).
TEST_F(InstalledRoad, AGenitiveBeforeTheFutureOfBeSaysWhoseItWillBe)
{
    ExpectEnglish("clauses10-whose", {
                                         {"یہ گاڑی میری ہوگی۔", "This car will be mine."},
                                         {"وہ دکان ہمارے چچا کی ہوگی۔", "That shop will be our uncle's."},
                                         {"یہ کھلونے بچوں کے ہوں گے۔", "These toys will be the children's."},
                                         {"یہ کھلونے بچوں کے ہیں۔", "These toys are the children's."},
                                         {"یہ کتاب سو روپے کی ہوگی۔", "This book will be a hundred rupees."},
                                         {"وہ گھر پر ہوگا۔", "He will be at home."},
                                     });
}

// A main clause after تو with no subject of its own takes the first clause's pronoun, in the future and in
// the past; a noun is not taken (it would be written twice). پہنچنا with a place is reach, alone arrive.
TEST_F(InstalledRoad, AClauseAfterToWithoutASubjectTakesTheFirstOnes)
{
    ExpectEnglish("clauses10-same",
                  {
                      {"میں گھر پہنچا تو تمہیں فون کروں گا۔", "When I arrive home, I will phone you."},
                      {"میں بازار گیا تو تمہارے لیے پھل لاؤں گا۔",
                       "When I go to the market, I will bring fruit for you."},
                      {"ہم گھر پہنچے تو کھانا کھایا۔", "When we arrived home, we ate."},
                      {"بارش رکی تو ہم پارک جائیں گے۔", "When the rain stops, we will go to the park."},
                      {"ہم اسٹیشن پہنچے تو فون کریں گے۔", "When we reach the station, we will phone."},
                      {"بحری جہاز کراچی پہنچ گیا۔", "The ship reached Karachi."},
                      {"خط پہنچ گیا۔", "The letter arrived."},
                  });
}

// Adverbs and set phrases of several words are read whole (not "from the mistake", "in my thought"),
// even where one of their words starts other phrases (اس کے علاوہ، بس بہت ہو گیا); a sentence said
// whole, a compound verb on a loanword (bounced, braked, handcuffed) and an adjective of two words.
TEST_F(InstalledRoad, EverydayAdverbsAndPhrasesOfTravelOfficesAndFeelingsComeOutInEnglish)
{
    ExpectEnglish("everyday11",
                  {
                      {"اس نے غلطی سے میرا پاسورڈ بدل دیا۔", "He changed my password by mistake."},
                      {"میرے خیال میں یہ فیصلہ غلط ہے۔", "In my opinion this decision is wrong."},
                      {"عام طور پر دفتر نو بجے کھلتا ہے۔", "Usually the office opens at nine o'clock."},
                      {"بے شک وہ بہت محنتی ہے۔", "Of course he is very hard-working."},
                      {"اس دوران بس آ گئی۔", "Meanwhile the bus came."},
                      {"وہ ہر وقت فون پر بات کرتا ہے۔", "He talks on the phone all the time."},
                      {"اس نے مجھے مفت میں ٹکٹ دیا۔", "He gave me the ticket for free."},
                      {"میرا چیک باؤنس ہو گیا۔", "My cheque bounced."},
                      {"ڈرائیور نے بریک لگائی۔", "The driver braked."},
                      {"پولیس نے چور کو ہتھکڑی لگا دی۔", "The police handcuffed the thief."},
                      {"ہمارا ہوٹل بہت آرام دہ تھا۔", "Our hotel was very comfortable."},
                      {"کیا تمہارا بھائی شادی شدہ ہے؟", "Is your brother married?"},
                      {"ہرگز نہیں، میں نہیں جاؤں گا۔", "Certainly not, I will not go."},
                      {"بس بہت ہو گیا۔", "That's enough."},
                      {"میں ابھی آیا۔", "I'll be right back."},
                  });
}

// Thanks, apology, condolence and the short answers of daily speech are said whole; the compound verbs
// of everyday nouns take their English forms (darned, chatted, discharged), a causative its plain verb,
// بے حد stays extremely beside حد (limit), کانٹے دار is one adjective, and فرمائیے after a noun is the
// polite کیجیے.
TEST_F(InstalledRoad, SetPhrasesAndEverydayWordsOfTheHomeAndOfFeelingsComeOutInEnglish)
{
    ExpectEnglish("everyday15",
                  {
                      {"کیا بات ہے؟ تم آج بہت خاموش ہو۔", "What's the matter? You are very quiet today."},
                      {"بس، شکریہ۔ میرا پیٹ بھر گیا ہے۔", "That's enough, thank you. I am full."},
                      {"آپ کے دکھ میں ہم برابر کے شریک ہیں۔", "We share your grief."},
                      {"میں اس کی ایمانداری کی قدر کرتا ہوں۔", "I value his honesty."},
                      {"درزی نے میری پھٹی ہوئی قمیض رفو کر دی۔", "The tailor darned my torn shirt."},
                      {"ہمیں ہائی وے پر پٹرول ڈلوانا ہے۔", "We have to get petrol on the highway."},
                      {"ہر کوئی اسے جانتا ہے۔", "Everyone knows him."},
                      {"میری بھاوج بہت سلیقہ مند ہے۔", "My sister-in-law is very tidy."},
                      {"کمرے میں بہت گھٹن ہے۔", "There is a lot of stuffiness in the room."},
                      {"یہ کام بے حد ضروری ہے۔", "This work is extremely necessary."},
                      {"جی بہتر، میں منیجر صاحب کو بتا دوں گا۔", "Very well, I will tell the manager."},
                      {"اس نے ہماری پیشکش ٹھکرا دی۔", "He turned down our offer."},
                      {"ہم نے کل گپ شپ کی۔", "We chatted yesterday."},
                      {"اب ٹچ کام نہیں کرتا۔", "Now the touch does not work."},
                      {"ڈاکٹر نے مریض کو ڈس چارج کر دیا۔", "The doctor discharged the patient."},
                      {"یہ جھاڑی کانٹے دار ہے۔", "This bush is thorny."},
                      {"میرا اے ٹی ایم کارڈ گم ہو گیا ہے۔", "My ATM card has disappeared."},
                      {"یہاں دستخط فرمائیے۔", "Sign here."},
                  });
}

// Common words of two senses take the one their neighbours call for: کافی before a noun is quite a
// lot of, بس before a verb phrase just and the bus elsewhere, a possessor before طرح like, ایک ہی the
// same, پہلے سے already, ہفتہ Saturday only with کو or کے دن (a week otherwise), and جیت / ہار after
// a subject the verbs win and lose, never a place one goes to; پکنا of a fruit ripens.
TEST_F(InstalledRoad, CommonWordsOfTwoSensesTakeTheOneTheirNeighboursCallFor)
{
    ExpectEnglish("senses6",
                  {
                      {"ہمارے گاؤں میں کافی درخت ہیں۔", "There are quite a lot of trees in our village."},
                      {"یہ کمرہ کافی بڑا ہے۔", "This room is quite big."},
                      {"میں بس گھر جا رہا تھا۔", "I was just going home."},
                      {"مجھے بس تھوڑا سا پانی چاہیے۔", "I just need a little water."},
                      {"آج بس دیر سے آئی۔", "Today the bus came late."},
                      {"ڈرائیور نے بس روک دی۔", "The driver stopped the bus."},
                      {"یہ گھر محل کی طرح ہے۔", "This house is like a palace."},
                      {"ہم ایک ہی گاڑی میں گئے۔", "We went in the same car."},
                      {"میں اسے پہلے سے جانتا ہوں۔", "I already know him."},
                      {"ہم ہفتے کے دن بازار جائیں گے۔", "We will go to the market on Saturday."},
                      {"ہفتے کو بچے پارک میں کھیلے۔", "On Saturday the children played in the park."},
                      {"امتحان اگلے ہفتے ہوگا۔", "The exam will be next week."},
                      {"ہمارے پاس کافی وقت ہے۔", "We have quite a lot of time."},
                      {"وہ ہر صبح کافی پیتی ہے۔", "She drinks coffee every morning."},
                      {"ہماری ٹیم فائنل میں ہار گئی۔", "Our team lost in the final."},
                      {"درخت پر آم پک گئے ہیں۔", "The mangoes have ripened on the tree."},
                  });
}

// The sentence chooses the sense, and each word keeps its other sense where the sentence asks for it:
// برف put into a drink is ice and on the mountains snow; رکنا told for a time is wait, of a car stop; an
// animal bites and a wasp stings, a person cuts; news is printed and a book published, a cat hides; پتے
// are leaves while پتہ stays the address; a clock's سیل is a battery that runs out; a جوڑا bought is a
// suit, of shoes a pair; ترس آنا with پر is feel sorry for, and پر elsewhere stays on; تاریخ of an event is
// its date, else history; اب چلو said whole is let's go now; تنگ of shoes is tight, of a street narrow.
TEST_F(InstalledRoad, TheSentenceChoosesTheSenseOfAnEverydayWord)
{
    ExpectEnglish("senses7", {
                                 {"جگ میں برف ڈال دو۔", "Put ice in the jug."},
                                 {"پہاڑوں پر برف ہے۔", "There is snow on the mountains."},
                                 {"پانچ منٹ رکو۔", "Wait five minutes."},
                                 {"گاڑی اچانک رک گئی۔", "The car stopped suddenly."},
                                 {"کتے نے بچے کو کاٹ لیا۔", "The dog bit the child."},
                                 {"بھڑ نے اسے کاٹ لیا۔", "The wasp stung him."},
                                 {"اس نے کیک کاٹا۔", "He cut the cake."},
                                 {"یہ خبر اخبار میں چھپی۔", "This news was printed in the newspaper."},
                                 {"یہ تصویر کل چھپے گی۔", "This picture will be printed tomorrow."},
                                 {"ان کی کتاب چھپی۔", "Their book was published."},
                                 {"بلی پلنگ کے نیچے چھپ گئی۔", "The cat hid under the bed."},
                                 {"بکری پتے کھا رہی ہے۔", "The goat is eating leaves."},
                                 {"میرا پتہ لکھ لو۔", "Write my address."},
                                 {"گھڑی کا سیل ختم ہو گیا ہے۔", "The watch's battery has run out."},
                                 {"میں نے ایک نیا جوڑا خریدا۔", "I bought a new suit."},
                                 {"جوتوں کا جوڑا میز کے نیچے ہے۔", "The pair of shoes is under the table."},
                                 {"مجھے تم پر ترس آتا ہے۔", "I feel sorry for you."},
                                 {"وہ چھت پر کھڑا ہے۔", "He is standing on the roof."},
                                 {"امتحان کی تاریخ بدل گئی ہے۔", "The exam's date has changed."},
                                 {"مجھے تاریخ پسند ہے۔", "I like history."},
                                 {"اچھا، اب چلو۔", "Okay, let's go now."},
                                 {"یہ جوتے تنگ ہیں۔", "These shoes are tight."},
                                 {"یہ گلی بہت تنگ ہے۔", "This street is very narrow."},
                             });
}

// چشمہ of a person or worn is glasses, of a mountain a spring; کانٹا that pricks is a thorn, at the table a
// fork; حساب alone is maths, asked for in a request the bill; لگنا of a length of time is take with it as its
// subject; وہ with a plural verb after a clause of several is they, after a respected person still he;
// چھوڑنا of a person at a place is drop, of a thing leave.
TEST_F(InstalledRoad, TheSentenceChoosesGlassesThornsTheBillAndTakingTime)
{
    ExpectEnglish("senses8",
                  {
                      {"میرا چشمہ ٹوٹ گیا ہے۔", "My glasses have broken."},
                      {"وہ کالا چشمہ پہنتی ہے۔", "She wears black glasses."},
                      {"پہاڑ کے نیچے ایک ٹھنڈا چشمہ ہے۔", "There is a cold spring under the mountain."},
                      {"پاؤں میں کانٹا چبھ گیا۔", "A thorn got stuck in the foot."},
                      {"چھری اور کانٹا میز پر رکھو۔", "Put the knife and fork on the table."},
                      {"مجھے حساب پسند ہے۔", "I like maths."},
                      {"جلدی سے حساب لے آؤ۔", "Bring the bill quickly."},
                      {"کافی وقت لگے گا۔", "It will take quite a lot of time."},
                      {"دو گھنٹے لگیں گے۔", "It will take two hours."},
                      {"ہم جیت گئے اور وہ ہار گئے۔", "We won and they lost."},
                      {"ابو آئے اور وہ سو گئے۔", "Father came and he fell asleep."},
                      {"بچوں کو اسکول چھوڑ دو۔", "Drop the children at school."},
                      {"ابو نے امی کو بازار چھوڑ دیا۔", "Father dropped mother at the market."},
                      {"دروازے پر چابی چھوڑ دو۔", "Leave the key at the door."},
                  });
}

// The infinitive agrees with a feminine object before ہے / چاہیے; بچنا, چھوٹنا and کسنا are read from the
// forms no other word shares (a thing missed with a pronoun's possessor: the possessor missed it), while بچے
// stays children, چھوٹا small and کس who, and a thing بچ گیا is left over; بال بال بچنا is a narrow escape
// and تنگ آنا fed up with; اس in a clause after one whose subject shows a woman (her verb or a woman's name)
// is her, after a man still his; کھانا fed to someone is left out, and پلانا is give; کہنی after a possessor
// is the elbow; بالکل before کی طرح is just like, elsewhere completely; an infinitive before آتا / آتی with a
// dative is know how to.
TEST_F(InstalledRoad, VerbsWhoseFormsAreOtherWordsAndHerAfterAWomanReadAsEnglishSaysThem)
{
    ExpectEnglish(
        "senses9",
        {
            {"مجھے کل ایک رپورٹ لکھنی ہے۔", "I have to write a report tomorrow."},
            {"آپ کو یہ دوائی لینی چاہیے۔", "You should take this medicine."},
            {"وہ بال بال بچ گیا۔", "He had a narrow escape."},
            {"بچے پارک میں کھیل رہے ہیں۔", "The children are playing in the park."},
            {"سالن بچ گیا۔", "The curry was left over."},
            {"میری ٹرین چھوٹ گئی۔", "I missed my train."},
            {"اس کی فلائٹ چھوٹ گئی۔", "He missed his flight."},
            {"یہ کمرہ بہت چھوٹا ہے۔", "This room is very small."},
            {"میں نے ڈھکن کس دیا۔", "I tightened the lid."},
            {"کس نے دروازہ کھولا؟", "Who opened the door?"},
            {"عائشہ نہیں آئی کیونکہ اس کی امی بیمار ہیں۔", "Ayesha did not come because her mother is ill."},
            {"سارہ اسکول نہیں گئی، اس کا بھائی بیمار ہے۔", "Sara did not go to school, her brother is ill."},
            {"علی اسکول نہیں گیا، اس کا بھائی بیمار ہے۔", "Ali did not go to school, his brother is ill."},
            {"سارہ بیمار ہے، اس کا بھائی اسکول گیا ہے۔", "Sara is ill, her brother has gone to school."},
            {"وہ اپنی نوکری سے تنگ آ گیا ہے۔", "He has been fed up with his job."},
            {"نانی نے ہمیں کھانا کھلایا۔", "Grandmother fed us."},
            {"اس نے بلی کو دودھ پلایا۔", "He gave the cat milk."},
            {"اس کی کہنی میں درد ہے۔", "There is a pain in his elbow."},
            {"میرا بیٹا بالکل اپنے دادا کی طرح بولتا ہے۔", "My son speaks just like his grandfather."},
            {"میں بالکل ٹھیک ہوں۔", "I am completely fine."},
            {"مجھے گاڑی چلانی آتی ہے۔", "I know how to drive a car."},
            {"وہ کل آتا ہے۔", "He comes tomorrow."},
        });
}

// Phrases whose words alone give the wrong sense: گرم کپڑے warm clothes (گرم پانی stays hot), تیز دھوپ harsh
// sun, آواز دینا call, دعوت invitation (دعوت دینا stays invite); گل جانا go soft from its stem, which no
// other word shares, while گلی stays the street; بک کروانا booked, ترس جانا longed for, while ترس آنا stays
// feel sorry.
TEST_F(InstalledRoad, PhrasesWhoseWordsAloneMisleadReadInTheirOwnSense)
{
    ExpectEnglish("senses10",
                  {
                      {"گرم کپڑے الماری میں رکھو۔", "Put the warm clothes in the cupboard."},
                      {"امی نے چولہے پر گرم پانی رکھا ہے۔", "Mother has put hot water on the stove."},
                      {"دادی نے مجھے آواز دی۔", "Grandmother called me."},
                      {"اس نے میری دعوت ٹھکرا دی۔", "He turned down my invitation."},
                      {"اس نے مجھے اپنی شادی کی دعوت دی۔", "He invited me to his wedding."},
                      {"سبزی گل گئی ہے۔", "The vegetable has gone soft."},
                      {"ہماری گلی میں آج پانی نہیں آیا۔", "Today the water did not come in our street."},
                      {"ہم نے ہوٹل میں دو کمرے بک کروائے ہیں۔", "We have booked two rooms in the hotel."},
                      {"بچہ ماں کے پیار کو ترس گیا۔", "The child longed for the mother's love."},
                      {"مجھے اس پر ترس آتا ہے۔", "I feel sorry for him."},
                      {"سیدھے اسکول چلے جاؤ۔", "Go straight to school."},
                      {"وہ دفتر سے سیدھا گھر آ گیا۔", "He came straight home from the office."},
                  });
}

// کل سے reads the tense: since yesterday with a present or a past, and the English perfect that
// "since" needs (is ill -> has been ill, is waiting -> has been waiting, did not go -> has not gone,
// has a cold -> has had a cold); from tomorrow with a future or the present of starting. کل alone
// keeps yesterday and tomorrow.
TEST_F(InstalledRoad, SinceYesterdayAndFromTomorrowFollowTheTense)
{
    ExpectEnglish("senses11",
                  {
                      {"ابو کل سے بیمار ہیں۔", "Father has been ill since yesterday."},
                      {"ہم کل سے تمہارا انتظار کر رہے ہیں۔", "We have been waiting for you since yesterday."},
                      {"وہ کل سے دفتر نہیں گیا۔", "He has not gone to the office since yesterday."},
                      {"اسے کل سے زکام ہے۔", "He has had a cold since yesterday."},
                      {"کل سے دکانیں کھلیں گی۔", "The shops will open from tomorrow."},
                      {"کل سے نئی کلاسیں شروع ہو رہی ہیں۔", "The new classes begin from tomorrow."},
                      {"وہ کل آیا۔", "He came yesterday."},
                      {"وہ کل آئے گا۔", "He will come tomorrow."},
                  });
}

// تنگ with a dative is tight on that person (a street without one stays narrow), تنگ کرنا bother; یہ سب /
// وہ سب before a noun are all these / all those, not "this all".
TEST_F(InstalledRoad, TightOnSomeoneBotherAndAllThese)
{
    ExpectEnglish("senses11", {
                                  {"یہ جوتے مجھے بہت تنگ ہیں۔", "These shoes are very tight on me."},
                                  {"یہ گلی بہت تنگ ہے۔", "This street is very narrow."},
                                  {"بچے مجھے بہت تنگ کرتے ہیں۔", "The children bother me very much."},
                                  {"یہ سب کپڑے دھو دو۔", "Wash all these clothes."},
                                  {"وہ سب کتابیں الماری میں رکھ دو۔", "Put all those books in the cupboard."},
                              });
}

// An adjective whose sense its noun chooses, kept as a phrase: strong tea and a sharp knife (not fast),
// a home address (not the house's leaf).
TEST_F(InstalledRoad, AdjectiveAndNounPhrasesTakeTheirOwnSense)
{
    ExpectEnglish("senses11", {
                                  {"امی نے تیز چائے بنائی۔", "Mother made strong tea."},
                                  {"یہ تیز چھری ہے۔", "This is a sharp knife."},
                                  {"میرے گھر کا پتا لکھ لو۔", "Write my home address."},
                              });
}

// اسے in a main clause after تو is her where the first clause's subject is a woman (by her verb or her
// name), him after a man; a thing keeps him.
TEST_F(InstalledRoad, HerAfterAWomanInTheWhenClause)
{
    ExpectEnglish("senses11",
                  {
                      {"وہ گھر پہنچی تو میں نے اسے فون کیا۔", "When she arrived home, I phoned her."},
                      {"عائشہ آئی تو امی نے اسے کھانا دیا۔", "When Ayesha came, mother gave her food."},
                      {"علی آیا تو میں نے اسے کتاب دی۔", "When Ali came, I gave him the book."},
                  });
}

// چوٹ لگنا said of the moment is got hurt, with ہے still is hurt.
TEST_F(InstalledRoad, GotHurtWithADative)
{
    ExpectEnglish("senses11", {
                                  {"علی کو چوٹ لگ گئی۔", "Ali got hurt."},
                                  {"کیا تمہیں چوٹ لگی؟", "Did you get hurt?"},
                                  {"مجھے چوٹ لگی ہے۔", "I am hurt."},
                              });
}

// جمع کروانا is one verb: a bill handed in is paid, an application submitted; جمع کرنا stays collect.
TEST_F(InstalledRoad, HandingInIsPayingABillOrSubmittingAForm)
{
    ExpectEnglish("senses11", {
                                  {"امی نے پانی کا بل جمع کروا دیا ہے۔", "Mother has paid the water bill."},
                                  {"ابو نے گیس کا بل جمع کروایا۔", "Father paid the gas bill."},
                                  {"اس نے درخواست جمع کروا دی۔", "He submitted the application."},
                                  {"بچوں نے پیسے جمع کیے۔", "The children collected the money."},
                              });
}

// The possessor chooses the noun's sense: a medicine's dose and a document's copy, said with "of"; a
// person's mehndi is the ceremony; a number counts doses. Otherwise they stay diet, notebook and henna.
TEST_F(InstalledRoad, ThePossessorOrANumberChoosesDoseCopyAndMehndi)
{
    ExpectEnglish("senses12",
                  {
                      {"ڈاکٹر نے سیرپ کی خوراک بڑھا دی۔", "The doctor increased the dose of the syrup."},
                      {"اس دوائی کی خوراک کیا ہے؟", "What is the dose of this medicine?"},
                      {"گھوڑے کی خوراک گھاس ہے۔", "The horse's diet is grass."},
                      {"بچے کو دو خوراکیں دے دیں۔", "Give the child two doses."},
                      {"مجھے شناختی کارڈ کی کاپی چاہیے۔", "I need a copy of the identity card."},
                      {"اس کی کاپی میز پر ہے۔", "His notebook is on the table."},
                      {"سارہ کی مہندی پرسوں ہے۔", "Sara's mehndi is the day after tomorrow."},
                      {"اس نے ہاتھوں پر مہندی لگائی۔", "He put henna on the hands."},
                  });
}

// The subject chooses the adjective's sense: تیز of a blade is sharp, of the wind strong, of chillies hot,
// of a car fast; کچا of fruit is unripe (a plural the verb alone shows stays plural), of meat raw.
TEST_F(InstalledRoad, TheSubjectChoosesSharpStrongHotAndUnripe)
{
    ExpectEnglish("senses12", {
                                  {"یہ چاقو تیز ہے۔", "This knife is sharp."},
                                  {"آج ہوا بہت تیز ہے۔", "Today the wind is very strong."},
                                  {"یہ مرچیں بہت تیز ہیں۔", "These chillis are very hot."},
                                  {"یہ گاڑی بہت تیز ہے۔", "This car is very fast."},
                                  {"یہ انار کچا ہے۔", "This pomegranate is unripe."},
                                  {"امرود کچے ہیں۔", "The guavas are unripe."},
                                  {"یہ گوشت کچا ہے۔", "This meat is raw."},
                              });
}

// مستری alone is a mason, a car's a mechanic; phrases whose adjective takes its own sense there (a mild
// fever, a brick house, a low flame); لٹا before دینا is lay down, not robbed.
TEST_F(InstalledRoad, MasonMildFeverBrickHouseAndLayDown)
{
    ExpectEnglish("senses12", {
                                  {"مستری نے چھت کی مرمت کی۔", "The mason repaired the roof."},
                                  {"گاڑی کا مستری کہتا ہے کہ انجن خراب ہے۔",
                                   "The car mechanic says that the engine is bad."},
                                  {"اسے ہلکا بخار ہے۔", "He has a mild fever."},
                                  {"یہ بیگ بہت ہلکا ہے۔", "This bag is very light."},
                                  {"یہ پکا مکان ہے۔", "This is a brick house."},
                                  {"مریض کو بستر پر لٹا دیں۔", "Lay down the patient on the bed."},
                                  {"وہ راستے میں لٹ گیا۔", "He got robbed on the way."},
                              });
}

// بک کر before دینا or لینا is book, not a converb of being sold.
TEST_F(InstalledRoad, BookBeforeGiveOrTakeIsNotSelling)
{
    ExpectEnglish("senses12", {
                                  {"میرے لیے سیٹ بک کر دو۔", "Book the seat for me."},
                                  {"میں نے ٹکٹ بک کر لی ہے۔", "I have booked the ticket."},
                              });
}

// کیڑا لگنا with a dative is an infestation, a state with ہے; کیڑا alone stays an insect.
TEST_F(InstalledRoad, InsectsInGrainAreAnInfestation)
{
    ExpectEnglish("senses12", {
                                  {"گندم کو کیڑا لگ گیا ہے۔", "The wheat is infested."},
                                  {"دال کو کیڑے لگ گئے۔", "The lentils got infested."},
                                  {"میز پر کیڑے ہیں۔", "There are insects on the table."},
                              });
}

// Words and phrases of the house, the kitchen, the shop, clothes, the doctor and the weather, clock
// times and polite requests: a request with ذرا said whole is please (not "a little"), a clock time
// with a quarter or a half is one phrase, feminine nouns in ا take ئیں in the plural and a colour with رنگ کی
// is the colour itself.
TEST_F(InstalledRoad, EverydayWordsOfHomeKitchenWeatherAndTheClockComeOutInEnglish)
{
    ExpectEnglish("everyday6",
                  {
                      {"ذرا ایک منٹ رکیے۔", "Please wait a minute."},
                      {"ذرا جلدی کیجئے۔", "Please hurry up."},
                      {"اچھا، اب اجازت دیجیے۔", "Okay, I must be going now."},
                      {"دفتر سوا نو بجے کھلتا ہے۔", "The office opens at a quarter past nine."},
                      {"ٹرین ساڑھے چار بجے پہنچے گی۔", "The train will arrive at half past four."},
                      {"وہ مہینے کی پہلی تاریخ کو آئے گا۔", "He will come on the first of the month."},
                      {"ہومیوپیتھک دوائیں میٹھی ہوتی ہیں۔", "The homeopathic medicines are sweet."},
                      {"مجھے نیلے رنگ کی شرٹ چاہیے۔", "I need a blue shirt."},
                      {"دکاندار کے پاس کھلے پیسے نہیں تھے۔", "The shopkeeper did not have change."},
                      {"سالن میں تھوڑی سی دار چینی ڈالو۔", "Put a little cinnamon in the curry."},
                      {"وہ کل رات بھر کھانستا رہا۔", "He kept coughing all night yesterday."},
                      {"ہم نے سبزی منڈی سے ٹماٹر خریدے۔", "We bought tomatoes from the vegetable market."},
                      {"امی نے گلاس میں دودھ انڈیلا۔", "Mother poured milk in the glass."},
                  });
}

// Words of the home, the garden, clothes, the calendar and cricket: an English past the rules cannot
// make (shrank), a verb of two English words (got cut), a noun whose plural takes no ending (stairs),
// a word spelt with the round taa (زکوۃ), compound verbs and nouns of several words naming a person
// or a game, an adjective of direction before a plural in وں, and the oblique of a weekday's name.
TEST_F(InstalledRoad, EverydayWordsOfHomeGardenClothesAndCricketComeOutInEnglish)
{
    ExpectEnglish("everyday8",
                  {
                      {"بیٹسمین آؤٹ ہو گیا۔", "The batsman was out."},
                      {"اس نے چھکا لگایا۔", "He hit a six."},
                      {"یہ شرٹ سکڑ گئی۔", "This shirt shrank."},
                      {"میری انگلی کٹ گئی۔", "My finger got cut."},
                      {"سیڑھیوں پر اندھیرا ہے۔", "There is darkness on the stairs."},
                      {"دیوار میں دراڑ ہے۔", "There is a crack in the wall."},
                      {"ہم نے زکوۃ دی۔", "We gave zakat."},
                      {"یہ اونی سویٹر ہے۔", "This is a woollen sweater."},
                      {"یہ شلوار قمیض بہت خوبصورت ہے۔", "This shalwar kameez is very beautiful."},
                      {"فروٹ والا آ گیا ہے۔", "The fruit seller has come."},
                      {"بچے چھپن چھپائی کھیل رہے ہیں۔", "The children are playing hide-and-seek."},
                      {"کمرے میں کھٹمل ہیں۔", "There are bedbugs in the room."},
                      {"شمالی علاقوں میں برف باری ہوئی۔", "There was a snowfall in the northern areas."},
                      {"ہم جمعے کو بازار گئے۔", "We went to the market on Friday."},
                  });
}

TEST_F(InstalledRoad, EverydayWordsOfHomeFoodWeatherAndTheVillageComeOutInEnglish)
{
    ExpectEnglish("everyday10",
                  {
                      {"وہ روز دودھ لے آتا ہے۔", "He brings milk every day."},
                      {"ویٹر چائے لے آیا۔", "The waiter brought tea."},
                      {"مکان مالک نے کرایہ بڑھا دیا ہے۔", "The landlord has increased the rent."},
                      {"یہ کمرہ بہت ہوادار ہے۔", "This room is very airy."},
                      {"بلی کے بچے صحن میں کھیل رہے ہیں۔", "The kittens are playing in the courtyard."},
                      {"یہ کتا آوارہ ہے۔", "This dog is stray."},
                      {"میں نے آج پہلی بار بریانی بنائی۔", "I made biryani for the first time today."},
                      {"چڑیاں چہچہا رہی ہیں۔", "The sparrows are chirping."},
                      {"ہمسائے کا کتا بھونک رہا ہے۔", "The neighbour's dog is barking."},
                      {"میری گردن اکڑ گئی ہے۔", "My neck has gone stiff."},
                      {"اس کا گھٹنا چھل گیا۔", "His knee got grazed."},
                      {"کوڑے والا آ گیا ہے۔", "The rubbish collector has come."},
                      {"یہ سوپ بہت گاڑھا ہے۔", "This soup is very thick."},
                      {"دیوار پر ایک لکیر ہے۔", "There is a line on the wall."},
                      {"یہ غبارے رنگ برنگے ہیں۔", "These balloons are colourful."},
                      {"آئس کریم والا آ گیا ہے۔", "The ice-cream man has come."},
                  });
}

TEST_F(InstalledRoad, EverydayWordsOfKitchenShopDoctorAndAnimalsComeOutInEnglish)
{
    ExpectEnglish("everyday12",
                  {
                      {"یہ رنگ تم پر جچتا ہے۔", "This colour looks good on you."},
                      {"کتا غرا رہا ہے۔", "The dog is growling."},
                      {"وہ رات بھر سسکتی رہی۔", "She kept sobbing all night."},
                      {"بچہ آم چوس رہا ہے۔", "The child is sucking a mango."},
                      {"اس کی قمیض ادھڑ گئی ہے۔", "His shirt has come unstitched."},
                      {"امی دوپٹہ کاڑھ رہی ہیں۔", "Mother is embroidering a scarf."},
                      {"مرغا صبح سویرے بانگ دیتا ہے۔", "The rooster crows early in the morning."},
                      {"باغ میں چیڑ کے درخت ہیں۔", "There are pine trees in the garden."},
                      {"ہاتھی کی سونڈ لمبی ہوتی ہے۔", "The elephant's trunk is long."},
                      {"بکریاں باڑے میں ہیں۔", "The goats are in the pen."},
                      {"یہ دوا خالی پیٹ لیں۔", "Take this medicine on an empty stomach."},
                      {"دروازہ آہستہ سے بند کرو۔", "Close the door gently."},
                      {"ہمارے گھر میں تین کمرے اور ایک چھوٹا سا صحن ہے۔",
                       "There are three rooms and a small courtyard in our house."},
                      {"اور کچھ چاہیے؟ نہیں، بس اتنا ہی۔", "Anything else? No, that's all."},
                      {"مجھے کمر درد ہے۔", "I have backache."},
                      {"دادی کو جوڑوں کا درد ہے۔", "Grandmother has joint pain."},
                      {"سالن میں گرم مصالحہ ڈالیں۔", "Put garam masala in the curry."},
                      {"یہ چائے گرما گرم ہے۔", "This tea is piping hot."},
                  });
}

// Words once written in Latin letters: adverbs of two words, an English verb no Urdu verb brings, a stem
// as people spell it, a noun whose oblique form was unknown, a postposition after a genitive.
TEST_F(InstalledRoad, EverydayWordsOnceRomanisedComeOutInEnglish)
{
    ExpectEnglish("everyday14", {
                                    {"وہ ایک نوجوان ڈاکٹر ہے۔", "He is a young doctor."},
                                    {"بچہ سنبھل کر چل رہا تھا۔", "The child was walking carefully."},
                                    {"میرا پاسپورٹ ایکسپائر ہو گیا ہے۔", "My passport has expired."},
                                    {"یہ دوائی ایکسپائر ہو چکی ہے۔", "This medicine has already expired."},
                                    {"ڈاکیے نے مجھے ایک خط دیا۔", "The postman gave me a letter."},
                                    {"کوے کائیں کائیں کر رہے تھے۔", "The crows were cawing."},
                                    {"نلکے سے پانی بہہ رہا ہے۔", "The water is flowing from the tap."},
                                    {"ہم ایک مقدمے کے سلسلے میں کچہری گئے۔",
                                     "We went to the court in connection with a case."},
                                });
}

// Words of sport, prayer, the kitchen, the body and repairs that came out in Latin letters; a
// phrase of two words (گول کیپر) wins over گول read as round.
TEST_F(InstalledRoad, EverydayWordsOfSportPrayerAndTheKitchenComeOutInEnglish)
{
    ExpectEnglish("everyday16", {
                                    {"گول کیپر نے گیند روک لی۔", "The goalkeeper stopped the ball."},
                                    {"امی روز صبح قرآن پڑھتی ہیں۔", "Mother reads the Quran every morning."},
                                    {"پراٹھے توے پر سینکیں۔", "Toast the parathas on the griddle."},
                                    {"یہ چاقو میرا ہے۔", "This knife is mine."},
                                    {"وہ ایک اچھا بولر ہے۔", "He is a good bowler."},
                                    {"مجھے چھاچھ پسند ہے۔", "I like buttermilk."},
                                    {"میرے ٹخنے میں درد ہے۔", "There is a pain in my ankle."},
                                    {"کوئل کوک رہی ہے۔", "The koel is singing."},
                                    {"پائپ میں لیکیج ہے۔", "There is a leak in the pipe."},
                                });
}

// Adverbs of several words said whole win over their words read one by one (آخر میں is not
// "finally I", ہر آدھے گھنٹے بعد not "every half hour after"); a noun with والا inside keeps it
// in the oblique (ساتھ والے گھر); words of the village, the phone and the house.
TEST_F(InstalledRoad, EverydayAdverbsOfSeveralWordsAndWordsOfTheVillageComeOutInEnglish)
{
    ExpectEnglish("everyday17",
                  {
                      {"ہم ہفتے میں ایک بار بازار جاتے ہیں۔", "We go to the market once a week."},
                      {"ویگن ہر آدھے گھنٹے بعد چلتی ہے۔", "The van runs every half hour."},
                      {"بچے ایک ایک کر کے اندر آئے۔", "The children came inside one by one."},
                      {"اس نے بڑی مشکل سے دروازہ کھولا۔", "He opened the door with great difficulty."},
                      {"وہ رات گئے گھر آیا۔", "He came home late at night."},
                      {"ہم صبح شام سیر کرتے ہیں۔", "We go for a walk morning and evening."},
                      {"آخر میں سب خوش ہو گئے۔", "In the end everyone was happy."},
                      {"زمیندار نے نیا ٹریکٹر خریدا۔", "The landowner bought a new tractor."},
                      {"بلی نے چوہے کو دبوچ لیا۔", "The cat grabbed the mouse."},
                      {"بچوں نے غبارے پھلائے۔", "The children blew up balloons."},
                      {"دوا نے اثر کیا۔", "The medicine worked."},
                      {"مجھے ایک نیا اسکرین پروٹیکٹر چاہیے۔", "I need a new screen protector."},
                      {"ساتھ والے گھر میں ایک کتا ہے۔", "There is a dog in the house next door."},
                  });
}

// Set phrases of condolence, the telephone, agreement and leave-taking are read whole, and so are
// the adverbs of several words; a phrase's first words keep their other readings (کیوں نہیں
// inside a question, ہر روز beside ہر حال میں, کچھ دیر بعد beside کچھ دیر میں). A vocative before
// a comma calls the people it names.
TEST_F(InstalledRoad, PhrasesOfCondolenceTheTelephoneAndAgreementComeOutInEnglish)
{
    ExpectEnglish("everyday13",
                  {
                      {"اللہ ان کی مغفرت کرے۔", "May God have mercy on him."},
                      {"انا للہ وانا الیہ راجعون۔", "To God we belong and to Him we return."},
                      {"سفر مبارک ہو۔", "Have a good journey."},
                      {"آواز نہیں آ رہی۔", "I can't hear you."},
                      {"غلط نمبر ہے۔", "Wrong number."},
                      {"جی ہاں، آپ ٹھیک کہہ رہے ہیں۔", "Yes, you are right."},
                      {"آپ کی مرضی۔", "As you wish."},
                      {"کوئی فرق نہیں پڑتا۔", "It doesn't matter."},
                      {"رابطے میں رہیں۔", "Keep in touch."},
                      {"مجھے کوئی اعتراض نہیں۔", "I have no objection."},
                      {"مہربانی فرما کر دروازہ بند کر دیں۔", "Please close the door."},
                      {"یار، جلدی کرو۔", "Mate, hurry up."},
                      {"تم کیوں نہیں آئے؟", "Why did you not come?"},
                      {"وہ ہر حال میں آئے گا۔", "He will come in any case."},
                      {"میں ہر روز دفتر جاتا ہوں۔", "I go to the office every day."},
                      {"وہ کچھ دیر میں آ جائے گا۔", "He will come in a little while."},
                      {"کچھ دیر بعد بارش رک گئی۔", "After a while the rain stopped."},
                      {"میں نے کچھ دن پہلے اسے فون کیا تھا۔", "I had phoned him a few days ago."},
                      {"ہم ایک بار پھر لاہور جائیں گے۔", "We will go to Lahore once again."},
                      {"وہ یہیں رہتا ہے۔", "He lives right here."},
                      {"میں معذرت خواہ ہوں۔", "I am sorry."},
                      {"میری نانی بہت نرم مزاج ہیں۔", "My grandmother is very gentle."},
                      {"امتحانات اگلے ہفتے شروع ہوں گے۔", "The exams will begin next week."},
                      {"چچا جان آج آئیں گے۔", "Uncle will come today."},
                      {"بچو، دروازہ بند کرو۔", "Children, close the door."},
                      {"بھائیو اور بہنو، ہم یہاں ہیں۔", "Brothers and sisters, we are here."},
                      {"خواتین و حضرات، خوش آمدید۔", "Ladies and gentlemen, welcome."},
                      {"خواتین بازار گئیں۔", "The women went to the market."},
                      {"ہمارے محترم استاد ریٹائر ہو گئے۔", "Our respected teacher retired."},
                  });
}

// The vocabulary search lists a word only when translation cannot read it either: the story's
// inflected forms, which the word rules read from their stems, are not listed; a made-up word is.
// The list is Urdu text: a sentence with an English word in it keeps its script (translations
// romanise what they cannot read; a vocabulary list must not).
TEST_F(InstalledRoad, VocabularySearchListsOnlyWordsTheTranslationCannotRead)
{
    struct Case {
        const char* word;
        bool listed;
    } const cases[] = {
        {"چھوٹی", false}, {"رہتی", false}, {"اٹھتی", false},  {"کھاتی", false}, {"پیتی", false},
        {"جاتی", false},  {"اچھی", false}, {"زبرقلمو", true}, {"laptop", true},
    };
    const std::string text = ye::read_file(std::string(KV_SOURCE_DIR) + "/data/ye/demo/story.ur") +
                             "\nوہ زبرقلمو ہے۔\n" + "میں نے laptop گھر پر چھوڑا۔\n";
    const std::string in = root_->write("vocab.ur", text), out = root_->path() + "/vocab.txt";
    kvtest::RunResult r = kvtest::run_program(
        {prefix_ + "/vyrctl", "vocab", "--pair", "ur-en", "--in", in, "--out", out}, Options());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Word lines are a status digit, a blank and the word as the engine's code page spells it.
    std::set<std::string> listed;
    std::string ghar;
    plat::from_utf16(65001, plat::to_utf16(1256, ye::to_engine("گھر")), ghar);
    for (std::string line : ye::lines_of(ye::read_file(out))) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find("laptop") != std::string::npos && line.size() > 10) {
            EXPECT_NE(line.find(ghar), std::string::npos) << "romanised: " << line;
        }
        if (line.size() > 2 && line[0] >= '1' && line[0] <= '3' && line[1] == ' ')
            listed.insert(line.substr(2));
    }
    for (const Case& c : cases) {
        ASSERT_NE(text.find(c.word), std::string::npos) << c.word;
        std::string spelled;
        plat::from_utf16(65001, plat::to_utf16(1256, ye::to_engine(c.word)), spelled);
        EXPECT_EQ(listed.count(spelled), c.listed ? 1u : 0u) << c.word;
    }
}

// The sentence lines of a vocabulary list keep the Urdu marks as written (، ؛ ؟), and ASCII marks
// as written too: the code page holds both.
TEST_F(InstalledRoad, VocabularySentencesKeepTheirMarks)
{
    const std::string in = root_->write("vocab-marks.ur", "کیا تم زبرقلمو، بلوط اور قمقمہ جانتے ہو؟\n"
                                                          "زبرقلمو؛ بلوط۔ زبرقلمو, ٹھیک? ہے\n");
    const std::string out = root_->path() + "/vocab-marks.txt";
    kvtest::RunResult r = kvtest::run_program(
        {prefix_ + "/vyrctl", "vocab", "--pair", "ur-en", "--in", in, "--out", out, "--oenc", "utf-8"},
        Options());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> sentences;
    for (std::string line : ye::lines_of(ye::read_file(out))) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > 2 && !(line[0] >= '1' && line[0] <= '3' && line[1] == ' '))
            sentences.push_back(line);
    }
    ASSERT_EQ(sentences.size(), 3u) << ye::read_file(out);
    struct Mark {
        size_t sentence;
        const char* mark;
        bool kept;
    } const marks[] = {
        {0, "،", true},  {0, "؟", true}, {0, ",", false}, {0, "?", false}, {1, "؛", true},
        {1, ";", false}, {2, ",", true}, {2, "?", true},  {2, "،", false},
    };
    for (const Mark& m : marks)
        EXPECT_EQ(sentences[m.sentence].find(m.mark) != std::string::npos, m.kept)
            << m.mark << " in " << sentences[m.sentence];
}

// With entity markup the engine sees placeholders for numbers, dates and times; the English must
// be the one the digits themselves give, the words beside them translated and in their places.
// Eight sentences with a number and a date each, on one line, make the pass restart its counts.
TEST_F(InstalledRoad, EntityMarkupGivesTheEnglishOfTheDigits)
{
    std::string text = ye::read_file(text_pairs("mixed").at(0).ur);
    const std::string bought =
        "\xD8\xB3\xD8\xA7\xD8\xB1\xDB\x81 \xD9\x86\xDB\x92 12 "
        "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8\xDB\x8C\xDA\xBA "
        "3/4/2021 \xDA\xA9\xD9\x88 \xD8\xAE\xD8\xB1\xDB\x8C\xD8\xAF\xDB\x8C\xDA\xBA\xDB\x94";
    text += bought + "\n";
    for (int i = 0; i < 8; ++i)
        text += "\xD9\x84\xDA\x91\xDA\xA9\xDB\x92 \xD9\x86\xDB\x92 " + std::to_string(i + 2) +
                " \xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8\xDB\x8C\xDA\xBA " + std::to_string(i + 1) +
                "/4/2021 \xDA\xA9\xD9\x88 \xD9\xBE\xDA\x91\xDA\xBE\xDB\x8C\xDA\xBA\xDB\x94 ";
    TextPair p{"entities", "entities", root_->write("entities.ur", text + "\n"), ""};
    std::string error;
    std::vector<std::string> digits = Road(p, error);
    ASSERT_TRUE(error.empty()) << error;
    std::vector<std::string> marked = Road(p, error, {"--flags", "0x200"});
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(marked, digits);
    ASSERT_EQ(marked.size(), ye::lines_of(text).size());
    const std::string& last = marked.back();
    SCOPED_TRACE(last);
    EXPECT_EQ(last.find("xqe"), std::string::npos);
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(last.find(std::to_string(i + 2) + " books"), std::string::npos) << i;
    EXPECT_NE(marked[marked.size() - 2].find("12 books"), std::string::npos) << marked[marked.size() - 2];
}

// The same sentences through telvane-tool (the server's road in-process) and through the
// bus-activated server give the English vyrctl gives.
TEST_F(InstalledRoad, ServerAndTelvaneToolGiveTheRoadsEnglish)
{
    TextPair sample{"sample", "sample", "", ""};
    std::vector<std::string> lines;
    for (const TextPair& p : text_pairs("test"))
        if (p.name == "dialogue")
            for (const std::string& l : ye::lines_of(ye::read_file(p.ur)))
                if (lines.size() < 3)
                    lines.push_back(l);
    // A telephone number, and three sentences on one line.
    for (const TextPair& p : text_pairs("mixed")) {
        std::vector<std::string> mixed = ye::lines_of(ye::read_file(p.ur));
        if (mixed.size() >= 7) {
            lines.push_back(mixed[0]);
            lines.push_back(mixed[6]);
        }
    }
    ASSERT_EQ(lines.size(), 5u);
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    sample.ur = root_->write("sample.ur", text);
    std::string error;
    std::vector<std::string> road = Road(sample, error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(road.size(), lines.size());

    for (size_t i = 0; i < lines.size(); ++i) {
        kvtest::RunResult r = kvtest::run_program({prefix_ + "/tools/telvane-tool", "chunk", "--src", "ur",
                                                   "--tgt", "en", "--program-folder", prefix_, lines[i]},
                                                  Options());
        EXPECT_EQ(r.exit_code, 0) << r.out;
        size_t open = r.out.find("<Translation>"), close = r.out.find("</Translation>");
        ASSERT_NE(open, std::string::npos) << r.out;
        ASSERT_NE(close, std::string::npos) << r.out;
        std::string got = r.out.substr(open + 13, close - open - 13);
        while (!got.empty() && (got.back() == '\n' || got.back() == '\r' || got.back() == ' '))
            got.pop_back();
        EXPECT_EQ(got, road[i]) << "telvane-tool: " << lines[i];
    }

    kvtest::RunOptions o = Options();
    o.env.push_back("XDG_DATA_HOME=" + root_->path() + "/xdg");
    o.env.push_back("TELVANE_DATA_DIR=" + root_->path() + "/telvane");
    o.stderr_mode = kvtest::Stderr::separate;
    const std::string session = kvtest::dbus_run_session();
    kvtest::RunResult r = kvtest::run_program({session, "--", prefix_ + "/tools/telvane-host", sample.ur}, o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<std::string> bus = ye::lines_of(r.out);
    bus.resize(road.size());
    for (size_t i = 0; i < road.size(); ++i)
        EXPECT_EQ(bus[i], road[i]) << "the bus server: " << lines[i];

    // The demo story reads "she" and "her" for Sara from the lines before: the host sends it as the
    // paragraph it is, so the bus gives the road's English (sent line by line, three lines said
    // "he").
    for (const TextPair& story : text_pairs("demo")) {
        SCOPED_TRACE(story.ur);
        std::vector<std::string> whole = Road(story, error);
        ASSERT_TRUE(error.empty()) << error;
        r = kvtest::run_program({session, "--", prefix_ + "/tools/telvane-host", story.ur}, o);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(ye::lines_of(r.out), whole);
    }
}

// Urdu writers spell one word several ways: each spelling of a row gives the English of the
// dictionary's (the first), through vyrctl and through the bus server. A letter the engine's code
// page lacks (ۓ, a hamza typed as a mark of its own), the Arabic letters of an Arabic keyboard,
// the hamza written or left out, ھ for ہ, a tatweel or a non-joiner, and the other digits.
TEST_F(InstalledRoad, SpellingVariantsGiveTheEnglishOfTheStandardSpelling)
{
    const std::vector<std::vector<const char*>> rows = {
        {"وہ گھر گئے۔", "وہ گھر گۓ۔", "وہ گھر گے\u0654۔", "وہ گھر گی\u0654ے۔", "وہ گھر گیے۔", "وه گھر گئے۔",
         "وہ گھـر گئے۔"},
        {"وہ بیٹھے ہوئے ہیں۔", "وہ بیٹھے ہوۓ ہیں۔", "وہ بیٹھے ہوے\u0654 ہیں۔"},
        {"مجھے پانی چاہیے۔", "مجھے پانی چاہیئے۔", "مجھے پانی چاہئے۔", "مجھے پانی چاہیۓ۔", "مجھے پاني چاہيے۔",
         "مجھے پانى چاہیے۔", "مجهے پانی چاهیے۔"},
        {"وہ گھر گئی۔", "وہ گھر گیی۔"},
        {"لڑکا کتاب پڑھتا ہے۔", "لڑكا كتاب پڑھتا ہے۔", "لڑکا کتاب پڑھتا هے۔", "لڑکا کتاب پڑھتا ھے۔"},
        {"یہ کتاب تمہارے لیے ہے۔", "یہ کتاب تمہارے لئے ہے۔", "یہ کتاب تمھارے لیے ہے۔",
         "یه کتاب تمہارے لیۓ ہے۔"},
        {"یہ کتاب بچوں کے لیے ہے۔", "یہ کتاب بچوں کیلئے ہے۔", "یہ کتاب بچوں کیلیے ہے۔",
         "یہ کتاب بچوں کے\u200cلیے ہے۔"},
        {"انہوں نے کھانا کھایا۔", "انھوں نے کھانا کھایا۔"},
        {"میں نے اسے پیسے دیے۔", "میں نے اسے پیسے دیئے۔"},
        {"ذرا جلدی کیجیے۔", "ذرا جلدی کیجئے۔", "ذرا جلدی کیجیئے۔", "ذرا جلدی کیجیۓ۔"},
        {"یہاں بیٹھیے۔", "یہاں بیٹھئے۔", "یہاں بیٹھیۓ۔", "یہاں بیٹهیۓ۔"},
        {"اندر آئیے۔", "اندر آیئے۔", "اندر ا\u0653ئیے۔", "اندر آئیۓ۔"},
        // ۓ after ئی and after the stem, the polite imperative.
        {"آپ بیٹھ جائیے۔", "آپ بیٹھ جائیۓ۔"},
        {"آپ اندر تشریف لائیے۔", "آپ اندر تشریف لائیۓ۔"},
        {"مجھے بتائیے۔", "مجھے بتائیۓ۔"},
        {"دروازہ بند کر دیجیے۔", "دروازہ بند کر دیجیۓ۔"},
        {"یہ دوائی لیجیے۔", "یہ دوائی لیجیۓ۔"},
        // An Arabic ه after a consonant an h aspirates: ھ or ہ, the one the dictionary knows.
        {"وہ کھانا کھا رہا ہے۔", "وہ کهانا کها رہا ہے۔"},
        {"بچہ سو رہا ہے۔", "بچه سو رہا ہے۔"},
        {"وہ کتاب پڑھ رہا ہے۔", "وہ کتاب پڑه رہا ہے۔"},
        {"میں نے اسے دیکھا۔", "میں نے اسے دیکها۔"},
        {"اس کا ہاتھ ٹوٹ گیا۔", "اس کا ہاته ٹوٹ گیا۔"},
        {"یہ کمرہ بڑا ہے۔", "یہ کمره بڑا ہے۔"},
        {"آج بارش ہو گی۔", "ا\u0653ج بارش ہو گی۔"},
        {"میرے پاس 3 کتابیں ہیں۔", "میرے پاس ۳ کتابیں ہیں۔", "میرے پاس ٣ کتابیں ہیں۔"},
    };
    std::vector<const char*> standard, variant;
    for (const auto& row : rows)
        for (size_t i = 1; i < row.size(); ++i) {
            standard.push_back(row[0]);
            variant.push_back(row[i]);
        }
    const std::vector<std::string> expected = RoadOfLines("spelling-standard", standard);
    const std::vector<std::string> road = RoadOfLines("spelling-variants", variant);
    for (size_t i = 0; i < variant.size(); ++i)
        EXPECT_EQ(road[i], expected[i]) << variant[i] << " (as " << standard[i] << ")";

    std::string text;
    for (const char* line : variant)
        text += std::string(line) + "\n";
    const std::string file = root_->write("spelling-bus.ur", text);
    kvtest::RunOptions o = Options();
    o.env.push_back("XDG_DATA_HOME=" + root_->path() + "/xdg");
    o.env.push_back("TELVANE_DATA_DIR=" + root_->path() + "/telvane");
    o.stderr_mode = kvtest::Stderr::separate;
    const std::string session = kvtest::dbus_run_session();
    kvtest::RunResult r = kvtest::run_program({session, "--", prefix_ + "/tools/telvane-host", file}, o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<std::string> bus = ye::lines_of(r.out);
    bus.resize(variant.size());
    for (size_t i = 0; i < variant.size(); ++i)
        EXPECT_EQ(bus[i], expected[i]) << "the bus server: " << variant[i];
}

// An amount keeps its currency sign beside it, whether the engine's code page holds the sign ($, €)
// or it goes round the engine (₹), before or after the digits; a number written with group
// separators and decimals stays one number. Both roads, the local one and the server's.
TEST_F(InstalledRoad, AnAmountKeepsItsCurrencySignAndItsDigits)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"یہ کتاب $25 کی ہے۔", "This book is $25."},
        {"یہ کتاب 25$ کی ہے۔", "This book is 25$."},
        {"میرے پاس $25 ہیں۔", "I have $25."},
        {"میرے پاس $ ہے۔", "I have $."},
        {"قیمت 1,250.50 روپے ہے۔", "The price is 1,250.50 rupees."},
        {"قیمت 1,25,000 روپے ہے۔", "The price is 1,25,000 rupees."},
        {"قیمت €1,250.50 ہے۔", "The price is €1,250.50."},
        {"قیمت ₹50 ہے۔", "The price is ₹50."},
        {"قیمت 50₹ ہے۔", "The price is 50₹."},
        {"قیمت ₹ 50 ہے۔", "The price is ₹ 50."},
        {"قیمت ₹50 اور ₹70 ہے۔", "The price is ₹50 and ₹70."},
    };
    std::string text;
    for (const auto& c : cases)
        text += c.first + "\n";
    TextPair p{"amounts", "amounts", root_->write("amounts.ur", text), ""};
    std::string error;
    std::vector<std::string> road = Road(p, error);
    ASSERT_TRUE(error.empty()) << error;
    road.resize(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(road[i], cases[i].second) << cases[i].first;
        kvtest::RunResult r =
            kvtest::run_program({prefix_ + "/tools/telvane-tool", "chunk", "--src", "ur", "--tgt", "en",
                                 "--program-folder", prefix_, cases[i].first},
                                Options());
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("<Translation>" + cases[i].second), std::string::npos)
            << "telvane-tool: " << cases[i].first << "\n"
            << r.out;
    }
}

// An imperative in یے with گا is a polite request (not گا as "sing"), while a subjunctive with گا / گے stays
// the future; چلا گیا and چلے گئے are went, whole (not drove or walked), and بجلی چلی گئی stays said whole.
TEST_F(InstalledRoad, PoliteFutureIsARequestAndWentAwayIsOneVerb)
{
    ExpectEnglish("clauses11-polite",
                  {
                      {"یہ دوائی کھانے کے بعد لیجیے گا۔", "Please take this medicine after eating."},
                      {"دروازہ بند کر دیجیے گا۔", "Please close the door."},
                      {"تم یہ کام کرو گے۔", "You will do this work."},
                      {"میں آپ کو فون کروں گا۔", "I will phone you."},
                      {"ابو بازار چلے گئے۔", "Father went to the market."},
                      {"وہ کل لاہور چلا گیا۔", "He went to Lahore yesterday."},
                      {"بجلی چلی گئی۔", "The electricity went off."},
                  });
}

// A main clause after تو with no subject of its own: after a noun a plural future is we and a singular he or
// she (not تو read as "you"); a copula with its complement is taken after a pronoun too.
TEST_F(InstalledRoad, AClauseAfterToWithoutASubjectTakesOneFromTheFirst)
{
    ExpectEnglish(
        "clauses11-to",
        {
            {"ابو گھر آئے تو کھانا کھائیں گے۔", "When father comes home, we will eat."},
            {"علی اسکول سے آیا تو بہت بھوکا تھا۔", "When Ali came from school, he was very hungry."},
            {"وہ گھر آئی تو بہت خوش تھی۔", "When she came home, she was very happy."},
            {"بارش رکی تو ہم باہر گئے۔", "When the rain stopped, we went outside."},
        });
}

// آپ before a request and a stem with دیجیے say please, while آپ with a future stays the subject and a bare
// دیجیے stays give; نظر آنا with a dative is see, without one can be seen; کے ہاں is at
// someone's place or where one goes, ہاں alone yes; چلی گئی is went, and the electricity still goes off; a
// clause after جو that lacks its subject names the predicate or object with وہ inside a question; کیا before
// a clause with کہ asks with do, and کہ before a question word is not written (that stays before a
// statement); a clause before تو says when a request is for, and a copula after اگر stays be.
TEST_F(InstalledRoad, PoliteRequestsSeeingAtSomeonesPlaceAndClausesBeforeTo)
{
    ExpectEnglish("clauses12-everyday",
                  {
                      {"آپ یہاں دستخط کر دیجیے۔", "Please sign here."},
                      {"آپ کل آئیں گے۔", "You will come tomorrow."},
                      {"مجھے رسید دے دیجیے۔", "Please give me the receipt."},
                      {"مجھے آدھا کلو گوشت دیجیے۔", "Give me half a kilo of meat."},
                      {"بچوں کو پارک میں ایک بلی نظر آئی۔", "The children saw a cat in the park."},
                      {"مجھے نظر نہیں آیا۔", "I did not see."},
                      {"چھت سے سمندر نظر آتا ہے۔", "The sea can be seen from the roof."},
                      {"کل ہم ماموں کے ہاں گئے۔", "We went to my uncle's yesterday."},
                      {"جی ہاں، میں آؤں گا۔", "Yes, I will come."},
                      {"سارہ گھر چلی گئی۔", "Sara went home."},
                      {"امی بازار چلی گئیں۔", "Mother went to the market."},
                      {"دوپہر کو بجلی چلی گئی۔", "In the afternoon the electricity went off."},
                      {"کیا یہ وہ بس ہے جو لاہور جاتی ہے؟", "Is this the bus that goes to Lahore?"},
                      {"کیا آپ کو وہ استاد یاد ہیں جو ہمیں حساب پڑھاتے تھے؟",
                       "Do you remember the teacher who taught us maths?"},
                      {"کیا تمہیں پتا ہے کہ علی کہاں ہے؟", "Do you know where Ali is?"},
                      {"مجھے معلوم ہے کہ وہ ڈاکٹر ہے۔", "I know that he is a doctor."},
                      {"مہمان آئیں تو چائے بنا دینا۔", "When the guests come, make tea."},
                      {"علی آئے تو اسے اندر بھیج دو۔", "When Ali comes, send him inside."},
                      {"اگر تم بیمار ہو تو ڈاکٹر کے پاس جاؤ۔", "If you are ill, go to the doctor."},
                  });
}

// A noun with دینا, لینا or لگانا is one verb, past and present, whatever the noun's gender
// (دعا دی is "blessed", not "bless" nor "gave the prayer"), with a کو object before it; words
// of the house and its moods, and بڑوں the elders (never the adjective, whose oblique is بڑے).
TEST_F(InstalledRoad, CompoundVerbsOfTheDayAndWordsOfTheHouseComeOutInEnglish)
{
    ExpectEnglish(
        "everyday18",
        {
            {"نانی نے سب کو دعا دی۔", "Grandmother blessed everyone."},
            {"سب نے اسے دلاسا دیا۔", "Everyone consoled him."},
            {"سبزی والے نے گلی میں آواز لگائی۔", "The vegetable seller called out in the street."},
            {"دادا جان روز دوپہر کو جھپکی لیتے ہیں۔", "Grandfather takes a nap in the afternoon every day."},
            {"بچی نے دادی کو بوسہ دیا۔", "The girl kissed grandmother."},
            {"میں نے WhatsApp پر جواب دیا۔", "I replied on WhatsApp."},
            {"الماری کا قبضہ ٹوٹ گیا۔", "The cupboard's hinge broke."},
            {"ماں نے مجھے جھڑکا۔", "The mother scolded me."},
            {"بچے بڑوں کے ساتھ بیٹھے تھے۔", "The children were sitting with the elders."},
        });
}

// کوئی before a noun under a negation is any, and without one stays some; پڑھنا in a class or a school is
// study and with a newspaper read; a past perfect after a noun and جو is the simple past, outside one it
// stays had; آپ before a negated subjunctive of ہونا asks politely, while میں with ہوں stays am.
TEST_F(InstalledRoad, AnyUnderANegationStudyingAndPoliteRequestsNotToBe)
{
    ExpectEnglish("clauses13-everyday",
                  {
                      {"اس کے پاس کوئی گھڑی نہیں ہے۔", "He does not have any watch."},
                      {"ہم نے کوئی آواز نہیں سنی۔", "We did not hear any voice."},
                      {"اس شہر میں کوئی دریا نہیں ہے۔", "There is not any river in this city."},
                      {"اس نے مجھے کوئی کتاب دی۔", "He gave me some book."},
                      {"میرا بھتیجا ساتویں جماعت میں پڑھتا ہے۔", "My nephew studies in the seventh class."},
                      {"وہ ہر روز اخبار پڑھتا ہے۔", "He reads the newspaper every day."},
                      {"وہ کتاب جو میں نے خریدی تھی بہت اچھی ہے۔", "The book that I bought is very good."},
                      {"وہ گھر آیا تھا۔", "He had come home."},
                      {"آپ اداس نہ ہوں۔", "Please do not be sad."},
                      {"میں بیمار نہیں ہوں۔", "I am not ill."},
                  });
}

// کوئی and کچھ alone are someone and something; under a negation a subject کوئی is nobody, an
// object کچھ anything and کسی کو anyone, and after کیا an object کچھ is anything; before a noun they
// stay determiners, and phrases said whole (بہت کچھ, کچھ دیر میں, کچھ نہیں, کوئی ہے) keep their own
// reading.
TEST_F(InstalledRoad, SomeoneAndSomethingAloneAndNobodyAndAnythingUnderANegation)
{
    ExpectEnglish("clauses14-someone",
                  {
                      {"کوئی دروازے پر کھڑا تھا۔", "Someone was standing at the door."},
                      {"کوئی نہیں جانتا۔", "Nobody knows."},
                      {"اس نے کچھ نہیں لکھا۔", "He did not write anything."},
                      {"میں نے کسی کو نہیں بلایا۔", "I did not call anyone."},
                      {"کچھ پی لو۔", "Drink something."},
                      {"کیا آپ نے کچھ سنا؟", "Did you hear anything?"},
                      {"کسی نے میرا نام پکارا۔", "Someone called out my name."},
                      {"وہ کوئی کھیل نہیں کھیلتا۔", "He does not play any game."},
                      {"اس نے کچھ کتابیں خریدیں۔", "He bought some books."},
                      {"ہم نے وہاں بہت کچھ دیکھا۔", "We saw a lot there."},
                      {"کھانا کچھ دیر میں تیار ہو جائے گا۔", "The food will get ready in a little while."},
                      {"کچھ نہیں۔", "Nothing."},
                      {"کوئی ہے؟", "Is anyone there?"},
                  });
}

// A converb before a request of giving to someone, or of sleeping or going with no other adverb, is
// done first and joined by and; واپس follows its verb or its object, not the places after them; سب
// before a plural is all the; an adjective before ہو گیا is a change (became, got) unless it is what
// happened to someone (injured); a mass object put away is the one at hand, drunk or forbidden it is
// not; listed vegetables joined by اور are plural; پہنچانا of a person is take, of a thing deliver.
TEST_F(InstalledRoad, ConverbsFirstBackAfterItsVerbAllTheAndChangesOfState)
{
    ExpectEnglish("fragments7-everyday",
                  {
                      {"پانی گرم کر کے بچے کو دے دو۔", "Heat the water and give it to the child."},
                      {"کتاب بند کر کے سو جاؤ۔", "Close the book and go to sleep."},
                      {"ابو دفتر سے واپس آ گئے ہیں۔", "Father has come back from the office."},
                      {"ہم کل گاؤں واپس جائیں گے۔", "We will go back to the village tomorrow."},
                      {"کتابیں واپس الماری میں رکھ دو۔", "Put the books back in the cupboard."},
                      {"سب کھڑکیاں بند کر دو۔", "Close all the windows."},
                      {"سب استاد خوش تھے۔", "All the teachers were happy."},
                      {"موسم ٹھنڈا ہو گیا۔", "The weather got cold."},
                      {"وہ ناراض ہو گئی۔", "She became angry."},
                      {"ایک آدمی زخمی ہو گیا۔", "A man was injured."},
                      {"دہی فریج میں رکھ دو۔", "Put the yogurt in the fridge."},
                      {"پانی پیو۔", "Drink water."},
                      {"کوڑا سڑک پر مت پھینکو۔", "Do not throw rubbish on the road."},
                      {"آلو اور مٹر لے آؤ۔", "Bring potatoes and peas."},
                      {"بچوں کو اسکول پہنچا دو۔", "Take the children to school."},
                      {"یہ پارسل دفتر پہنچا دو۔", "Deliver this parcel to the office."},
                  });
}

// Words a speaker uses of prayer, mourning, the house and its repairs read as English words, not romanised;
// wishes and apologies are said whole, adverbs of several words (شاذ و نادر ہی, ڈر کے مارے, قسطوں میں) are
// one adverb, and a noun with کرنا is one verb (توبہ کی repented, مصافحہ کیا shook hands).
TEST_F(InstalledRoad, WordsOfPrayerMourningAndRepairsComeOutInEnglish)
{
    ExpectEnglish(
        "everyday19",
        {
            {"اللہ مرحوم کی مغفرت کرے۔", "May God have mercy on the deceased."},
            {"دیر سے آنے پر معذرت چاہتا ہوں۔", "I am sorry for coming late."},
            {"نماز کے بعد سب نے مصافحہ کیا۔", "Everyone shook hands after the prayer."},
            {"اس نے توبہ کی۔", "He repented."},
            {"جنازہ عصر کے بعد ہے۔", "The funeral is after Asr."},
            {"وہ شاذ و نادر ہی بازار جاتی ہے۔", "She goes to the market rarely."},
            {"بچہ ڈر کے مارے رو رہا تھا۔", "The child was crying out of fear."},
            {"ہم نے فریج قسطوں میں خریدا۔", "We bought a fridge in instalments."},
            {"یہ آم بہت رس دار ہے۔", "This mango is very juicy."},
            {"شارٹ سرکٹ کی وجہ سے بجلی چلی گئی۔", "The electricity went off because of the short circuit."},
            {"رفتہ رفتہ دادی کی طبیعت سنبھل گئی۔", "Gradually grandmother's health recovered."},
            {"وہ مہمانوں کے سامنے جھینپ گئی۔", "She felt shy in front of the guests."},
        });
}

// Words of the car, the road and the kitchen read as English words, not romanised; روزہ رکھنا is one verb
// (fast, not "put a fast"), and زخمیوں is the noun "the injured".
TEST_F(InstalledRoad, WordsOfTheRoadTheCarAndTheKitchenComeOutInEnglish)
{
    ExpectEnglish("everyday20", {
                                    {"مکینک نے بونٹ کھولا۔", "The mechanic opened the bonnet."},
                                    {"وارڈن نے ڈرائیور کا چالان کیا۔", "The warden fined the driver."},
                                    {"کٹوری میں دہی ڈال دو۔", "Put yogurt in the bowl."},
                                    {"گرائنڈر خراب ہو گیا ہے۔", "The grinder has broken down."},
                                    {"دال کو بگھار لگا دو۔", "Temper the lentils."},
                                    {"اس نے انڈے فرائی کیے۔", "He fried the eggs."},
                                    {"ہم نے بیکری سے شیرمال خریدی۔", "We bought sheermal from the bakery."},
                                    {"ہم رمضان میں روزے رکھتے ہیں۔", "We fast in Ramadan."},
                                    {"کیا تم نے روزہ رکھا ہے؟", "Have you fasted?"},
                                    {"ڈاکٹر نے زخمیوں کا علاج کیا۔", "The doctor treated the injured."},
                                });
}

// Everyday words read as English, not romanised: compound verbs keep their English tense (admitted,
// has been received, reached a compromise), a loanword spelt with س alone (سکول) is read as its usual
// spelling is (to school, at the station), and names take the spelling a reader expects.
TEST_F(InstalledRoad, EverydayWordsSpellingsAndNamesComeOutInEnglish)
{
    ExpectEnglish("everyday21",
                  {
                      {"احتیاط کریں، سڑک گیلی ہے۔", "Be careful, the road is wet."},
                      {"اس نے اپنی غلطی کا اقرار کیا۔", "He admitted his mistake."},
                      {"آپ کا پارسل وصول ہو گیا ہے۔", "Your parcel has been received."},
                      {"دونوں پارٹیوں نے سمجھوتہ کر لیا۔", "Both parties reached a compromise."},
                      {"سابق وزیر نے جلسے سے خطاب کیا۔", "The former minister addressed the rally."},
                      {"یہ نوٹ جعلی ہے۔", "This note is fake."},
                      {"کتا ہڈی چاٹ رہا تھا۔", "The dog was licking a bone."},
                      {"بچے سکول جا رہے ہیں۔", "The children are going to school."},
                      {"ٹرین سٹیشن پر کھڑی ہے۔", "The train is standing at the station."},
                      {"میرے چاچو دبئی میں کام کرتے ہیں۔", "My uncle works in Dubai."},
                      {"حماد باجوہ سیالکوٹ میں رہتا ہے۔", "Hammad Bajwa lives in Sialkot."},
                      {"ٹیکنیشن کل صبح آئے گا۔", "The technician will come tomorrow morning."},
                  });
}

// More everyday words: worry, time given, the news and offices; the other spellings people type (بنک،
// موٹرسائیکل) and the English plural a speaker keeps (ڈاکٹرز doctors, میٹنگز meetings).
TEST_F(InstalledRoad, WordsOfWorryOfficesAndTheOtherSpellingsComeOutInEnglish)
{
    ExpectEnglish("everyday22",
                  {
                      {"بینک نے ہمیں ایک مہینے کی مہلت دی۔", "The bank gave us a month's extension."},
                      {"سورج ڈھل گیا ہے۔", "The sun has set."},
                      {"یہ مسئلہ بہت پیچیدہ ہے۔", "This problem is very complicated."},
                      {"یہ میرا ذاتی معاملہ ہے۔", "This is my personal matter."},
                      {"بظاہر وہ بہت خوش ہے۔", "Apparently he is very happy."},
                      {"میں نے بنک سے پیسے نکلوائے۔", "I withdrew money from the bank."},
                      {"اس نے نئی موٹرسائیکل خریدی۔", "He bought a new motorcycle."},
                      {"ڈاکٹرز بہت مصروف ہیں۔", "The doctors are very busy."},
                      {"آج دفتر میں دو میٹنگز ہیں۔", "There are two meetings in the office today."},
                      {"مسجد میں بہت سے نمازی تھے۔", "There were many worshippers in the mosque."},
                      {"حملہ آور فرار ہو گیا۔", "The attacker escaped."},
                  });
}

// Nouns that make a compound verb with a possessor (سبق کی وضاحت کی explained the lesson, بزرگوں کا بہت
// لحاظ کرتا ہے respects the elders a lot) and the nouns of heritage, obstacles and sport.
TEST_F(InstalledRoad, ExplainingConfirmingAndRespectingAreVerbsWithTheirObject)
{
    ExpectEnglish("everyday23",
                  {
                      {"استاد نے سبق کی وضاحت کی۔", "The teacher explained the lesson."},
                      {"بینک نے میری ادائیگی کی توثیق کر دی۔", "The bank confirmed my payment."},
                      {"وہ بزرگوں کا بہت لحاظ کرتا ہے۔", "He respects the elders a lot."},
                      {"یہ قلعہ ہمارا قومی ورثہ ہے۔", "This fort is our national heritage."},
                      {"راستے میں ایک بڑی رکاوٹ تھی۔", "There was a big obstacle in the way."},
                      {"ہماری ٹیم کوارٹر فائنل میں ہار گئی۔", "Our team lost in the quarter-final."},
                  });
}

// Words of the news: leaders, the situation, a livelihood, appointing and migrating as verbs of their nouns.
TEST_F(InstalledRoad, WordsOfTheNewsComeOutInEnglish)
{
    ExpectEnglish("everyday24",
                  {
                      {"پارٹی کے قائد نے جلسے سے خطاب کیا۔", "The party's leader addressed the rally."},
                      {"شہر میں صورتحال بہتر ہے۔", "The situation is better in the city."},
                      {"یہ اس کا واحد ذریعہ معاش ہے۔", "This is his only means of livelihood."},
                      {"حکومت نے نئے جج کا تقرر کیا۔", "The government appointed the new judge."},
                      {"سیلاب کی وجہ سے لوگوں نے نقل مکانی کی۔", "The people migrated because of the flood."},
                  });
}

// A day of the month in words is its ordinal, in figures as written; ڈیڑھ / ڈھائی before سو or ہزار
// count as English does, ساڑھے before a number is that number and a half but stays half past at a
// clock time; the words of sport and the news; four and six stay plural nouns of cricket; the price
// of a thing, a person's things with 's.
TEST_F(InstalledRoad, DatesInWordsHalvesOfNumbersAndWordsOfTheNews)
{
    ExpectEnglish(
        "news",
        {
            {"انتخابات دس مارچ کو ہوں گے۔", "The elections will be on the tenth of March."},
            {"میری بہن کی شادی اکیس اپریل کو ہے۔", "My sister's wedding is on the twenty-first of April."},
            {"انتخابات 15 مارچ کو ہوں گے۔", "The elections will be on 15 March."},
            {"یہ جوتے ڈیڑھ ہزار روپے کے ہیں۔", "These shoes are one thousand five hundred rupees."},
            {"میرے پاس ڈیڑھ سو روپے ہیں۔", "I have one hundred and fifty rupees."},
            {"میں نے ساڑھے چار کلو آٹا خریدا۔", "I bought four and a half kilos of flour."},
            {"ہم ساڑھے چار بجے پہنچے۔", "We arrived at half past four."},
            {"ہماری ٹیم نے انگلینڈ کو ہرا دیا۔", "Our team beat England."},
            {"حکومت نے سیلاب زدگان کی مدد کی۔", "The government helped the flood victims."},
            {"اس نے چار چھکے مارے۔", "He hit four sixes."},
            {"میں نے چھ کتابیں خریدیں۔", "I bought six books."},
            {"چینی کی قیمت بڑھ گئی ہے۔", "The price of sugar has increased."},
            {"اس قمیض کی قیمت دو ہزار روپے ہے۔", "The price of this shirt is two thousand rupees."},
            {"علی کی کتاب میز پر ہے۔", "Ali's book is on the table."},
        });
}

// سے before a copula's adjective of size, price or quality compares: than and the comparative, سب سے
// the superlative; کوئی / کچھ with نہیں in an existential are nobody and nothing, کچھ had nothing; an
// adjective before ہو گیا ہے is the perfect of its change.
TEST_F(InstalledRoad, ComparisonsExistentialNobodyAndThePerfectOfAChange)
{
    ExpectEnglish("clauses15-compare",
                  {
                      {"میرا کمرہ تمہارے کمرے سے بڑا ہے۔", "My room is bigger than your room."},
                      {"یہ ہوٹل سب سے سستا ہے۔", "This hotel is the cheapest."},
                      {"باغ میں کوئی نہیں تھا۔", "There was nobody in the garden."},
                      {"ڈبے میں کچھ نہیں ہے۔", "There is nothing in the box."},
                      {"ان کے پاس کچھ نہیں تھا۔", "They had nothing."},
                      {"پانی گرم ہو گیا ہے۔", "The water has got hot."},
                      {"کپڑے گندے ہو گئے ہیں۔", "The clothes have become dirty."},
                      {"دودھ ٹھنڈا ہو گیا ہے۔", "The milk has gone cold."},
                  });
}

// The sentence chooses the sense: an infinitive before پڑنا is have to, the perfect of پڑنا is lying; دعوت
// alone is a party, of someone an invitation; چھٹی of days is leave; what ملتا ہے somewhere with no one to
// meet or get it is available; کتنے / کتنی before money or a mass noun ask how much. The rows with the older
// sense keep it.
TEST_F(InstalledRoad, HaveToLyingPartiesLeaveAndWhatIsAvailable)
{
    ExpectEnglish("senses13",
                  {
                      {"مجھے کل جلدی اٹھنا پڑے گا۔", "I will have to get up early tomorrow."},
                      {"ہمیں انتظار کرنا پڑا۔", "We had to wait."},
                      {"اسے روز دفتر جانا پڑتا ہے۔", "He has to go to the office every day."},
                      {"چابیاں میز پر پڑی ہیں۔", "The keys are lying on the table."},
                      {"دعوت بہت اچھی تھی۔", "The party was very good."},
                      {"شکریہ، مجھے آپ کی دعوت مل گئی۔", "Thank you, I got your invitation."},
                      {"مجھے ایک ہفتے کی چھٹی چاہیے۔", "I need a week's leave."},
                      {"بازار میں تازہ مچھلی ملتی ہے۔", "Fresh fish is available in the market."},
                      {"وہ روز مجھ سے ملتا ہے۔", "He meets me every day."},
                      {"مجھے ہر مہینے تنخواہ ملتی ہے۔", "I get a salary every month."},
                      {"دادی نے لہسن اور ادرک کوٹ لیا۔", "Grandmother pounded garlic and ginger."},
                      {"یہ دکان بہت سستی ہے۔", "This shop is very cheap."},
                      {"شام کو ہم نے بن کباب کھائے۔", "In the evening we ate bun kebabs."},
                      {"تمہیں کتنے پیسے چاہییں؟", "How much money do you need?"},
                      {"اس نے کتنی چینی ڈالی؟", "How much sugar did he put?"},
                      {"آپ کے کتنے بھائی ہیں؟", "How many brothers do you have?"},
                  });
}

// An infinitive alone is a request (with مت, do not); compared with a person, big, small and long are
// older, younger and taller, and years before them say by how much; زیادہ heat or cold compares with
// کل سے; a request after a comma follows the clause before it; خیال / دھیان رکھنا take a possessor as
// their object.
TEST_F(InstalledRoad, InfinitiveRequestsComparisonsOfAgeAndWeatherAndCareOf)
{
    ExpectEnglish("clauses16-requests",
                  {
                      {"کل شام جلدی آنا۔", "Come early tomorrow evening."},
                      {"بچوں کو اکیلا مت چھوڑنا۔", "Do not leave the children alone."},
                      {"علی اپنے والد سے لمبا ہے۔", "Ali is taller than his father."},
                      {"میرا چھوٹا بیٹا اسکول جاتا ہے۔", "My younger son goes to school."},
                      {"آج کل سے زیادہ ٹھنڈ ہے۔", "It is colder today than yesterday."},
                      {"یہ بیگ اس سے سستا ہے۔", "This bag is cheaper than that."},
                      {"دکان بند ہو گئی ہے، کل دوبارہ آؤ۔", "The shop has closed, come again tomorrow."},
                      {"امی ہمارا خیال رکھتی ہیں۔", "Mother takes care of us."},
                      {"گھر کا دھیان رکھو۔", "Look after the house."},
                  });
}

// always and often stand before the verb, after be.
TEST_F(InstalledRoad, AlwaysAndOftenComeBeforeTheVerb)
{
    ExpectEnglish("clauses16-often",
                  {
                      {"میرا بھائی ہمیشہ دیر سے سوتا ہے۔", "My brother always sleeps late."},
                      {"ابو اکثر اخبار پڑھتے ہیں۔", "Father often reads the newspaper."},
                      {"وہ ہمیشہ مصروف ہے۔", "He is always busy."},
                      {"میں ہمیشہ وقت پر آیا ہوں۔", "I have always come on time."},
                  });
}
// Fixed phrases of the shop, the phone and condolence are read whole; گلے ملنا is hug; سے takes the
// preposition its verb wants (talk to, afraid of); کسی / کچھ under نہیں are anyone / anything; hands
// washed in a request are your hands; a noun before سے پہلے is before it; یہاں / باہر سے is from here,
// outside.
TEST_F(InstalledRoad, FixedPhrasesHuggingAndWhatSeTakesFromItsVerb)
{
    ExpectEnglish("fragments9", {
                                    {"ابھی آیا۔", "I'll be right back."},
                                    {"کتنے کا ہے؟", "How much is it?"},
                                    {"بعد میں بات کرتے ہیں۔", "Let's talk later."},
                                    {"بہت افسوس ہوا۔", "I am very sorry."},
                                    {"آپ کو نئی نوکری مبارک ہو۔", "Congratulations on your new job."},
                                    {"میری بات سن رہے ہیں؟", "Can you hear me?"},
                                    {"وہ اپنی بہن سے گلے ملی۔", "She hugged her sister."},
                                    {"میں علی سے بات کرتا ہوں۔", "I talk to Ali."},
                                    {"بچے کتوں سے ڈرتے ہیں۔", "The children are afraid of dogs."},
                                    {"میں نے کسی سے نہیں پوچھا۔", "I did not ask anyone."},
                                    {"ہم کسی سے نہیں ملے۔", "We did not meet anyone."},
                                    {"مجھے کچھ نظر نہیں آ رہا ہے۔", "I cannot see anything."},
                                    {"ہاتھ دھو کر سو جاؤ۔", "Wash your hands and go to sleep."},
                                    {"ہاتھ منہ دھو لو۔", "Wash your hands and face."},
                                    {"شام سے پہلے گھر آ جاؤ۔", "Come home before evening."},
                                    {"سونے سے پہلے دودھ پیو۔", "Drink milk before sleeping."},
                                    {"وہ باہر سے آیا۔", "He came from outside."},
                                });
}

// پڑنا after a verb's stem only marks the event as sudden (fell, laughed), while an infinitive before it
// is still have to; گول done is a goal scored, while گول before or after a table keeps round.
TEST_F(InstalledRoad, SuddenEventsAndGoalsScored)
{
    ExpectEnglish("senses14", {
                                  {"لڑکا درخت سے گر پڑا۔", "The boy fell from the tree."},
                                  {"بچے خوشی سے اچھل پڑے۔", "The children jumped happily."},
                                  {"وہ ہنس پڑی۔", "She laughed."},
                                  {"مجھے جانا پڑا۔", "I had to go."},
                                  {"پاکستان نے پہلا گول کیا۔", "Pakistan scored the first goal."},
                                  {"ہم نے تین گول کیے۔", "We scored three goals."},
                                  {"اس نے کام کیا۔", "He worked."},
                                  {"یہ گول میز ہے۔", "This is a round table."},
                                  {"میز گول ہے۔", "The table is round."},
                              });
}

TEST_F(InstalledRoad, AfraidIsNegatedAfterBeAndTheBillIsAskedWhole)
{
    ExpectEnglish("fragments10", {
                                     {"میں کسی سے نہیں ڈرتا۔", "I am not afraid of anyone."},
                                     {"بچے کتوں سے نہیں ڈرتے۔", "The children are not afraid of dogs."},
                                     {"وہ نہیں ڈرا۔", "He was not afraid."},
                                     {"وہ نہیں ڈرتی۔", "She is not afraid."},
                                     {"وہ نہیں ڈرے گا۔", "He will not be afraid."},
                                     {"کوئی نہیں ڈرتا۔", "Nobody is afraid."},
                                     {"میں کتوں سے ڈرتا ہوں۔", "I am afraid of dogs."},
                                     {"بل کتنا ہوا؟", "How much is the bill?"},
                                     {"یہ رانگ نمبر ہے۔", "This is a wrong number."},
                                 });
}

// A doctor or professor before a name is its title, in any role; alone it stays the noun.
TEST_F(InstalledRoad, TitleBeforeAName)
{
    ExpectEnglish("clauses17-title",
                  {
                      {"ڈاکٹر عائشہ آج کلینک میں نہیں ہیں۔", "Dr Ayesha is not in the clinic today."},
                      {"میں نے ڈاکٹر علی سے بات کی۔", "I talked to Dr Ali."},
                      {"پروفیسر خان آج نہیں آئیں گے۔", "Professor Khan will not come today."},
                      {"ڈاکٹر عائشہ کی گاڑی نئی ہے۔", "Dr Ayesha's car is new."},
                      {"ڈاکٹر صاحب آئے۔", "The doctor came."},
                  });
}

// زیادہ before an adjective English compares is its comparative, with سے or without.
TEST_F(InstalledRoad, MoreBeforeAnAdjectiveCompares)
{
    ExpectEnglish("clauses17-more",
                  {
                      {"میرا کمرہ تمہارے کمرے سے زیادہ بڑا ہے۔", "My room is bigger than your room."},
                      {"یہ سڑک اس سڑک سے زیادہ لمبی ہے۔", "This road is longer than that road."},
                      {"یہ جوتے زیادہ مہنگے ہیں۔", "These shoes are more expensive."},
                  });
}
// اس قسم کا / اس طرح کا before a noun is this kind of; ہڑتال کرنا is go on strike; حبس without a subject is
// humid weather, as گرمی is hot; a feeling expressed takes no article.
TEST_F(InstalledRoad, ThisKindOfStrikesAndHumidWeather)
{
    ExpectEnglish("everyday25", {
                                    {"مجھے اس قسم کا کپڑا چاہیے۔", "I need this kind of cloth."},
                                    {"مزدور کل ہڑتال کریں گے۔", "The labourers will go on strike tomorrow."},
                                    {"ڈاکٹرز نے ہڑتال کر دی ہے۔", "The doctors have gone on strike."},
                                    {"کل بہت حبس تھا۔", "It was very humid yesterday."},
                                    {"آج بہت حبس ہے۔", "It is very humid today."},
                                    {"اس نے خوشی کا اظہار کیا۔", "He expressed happiness."},
                                });
}

} // namespace
