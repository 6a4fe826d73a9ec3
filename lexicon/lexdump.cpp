/*
 * Renders one lexicon record as text: a header line naming the word, then one line per field, each
 * decoded by its field type into names, bit lists, language names or plain text. DumpRecord and
 * PrintRecord both call Load on the lexicon before reading CurrentWord and CurrentFields, so those
 * two reads see the record Load just fetched. DumpRecord copies whole lines into a caller buffer
 * and stops at the first line that would not fit. PrintRecord builds the full text and writes it
 * to a stream with one fwrite.
 */
#include "lexicon/lexdump.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/lang/langtable.h"

namespace lex
{

namespace
{

// FieldLine trims each field line to kLineMax - 1 bytes, so a line that long loses its closing
// newline.
constexpr size_t kLineMax = 2048; // each line is built in a buffer of this size

const char* const kCategoryNames[] = {
    "BODYPART", "COLLECT",    "COLOR",   "CONTAINER", "DIRECTION", "FIRSTNAME", "FREQ",  "FULLNAME",
    "GREETING", "INSTRUMENT", "KIND",    "LASTNAME",  "MATERIAL",  "MEASURE",   "MONEY", "PART",
    "TEMP",     "TITLE",      "VEHICLE", "LANGUAGE",  "LOCATION",  "DATE_TIME", "GROUP"};
const char* const kPronounClasses[] = {"HE", "SHE", "IT", "THEY", "WE", "YOU", "EGO"};

// snprintf truncates any output longer than the 64-byte buffer.
std::string Fmt(const char* format, unsigned v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Copies at most the first four bytes into a zeroed buffer before ReadInt32, so a 2-byte field
// reads with its missing bytes as 0.
int32_t ValueOf(const std::string& bytes)
{
    char v[4] = {};
    std::memcpy(v, bytes.data(), bytes.size() < 4 ? bytes.size() : 4);
    return ReadInt32(v);
}

// Returns the bytes up to the first NUL, or all of them when there is none.
std::string TextOf(std::string_view bytes)
{
    size_t nul = bytes.find('\0');
    return std::string(nul == std::string_view::npos ? bytes : bytes.substr(0, nul));
}

// The low byte selects the language and the next byte the sub-language; for id 0x0201 the result
// is the name of language 1, then " - ", then the name of sub-language 2. An unknown sub-language
// still gets the " - ".
std::string LanguageName(int32_t id)
{
    const kv::LanguageEntry* row = kv::FindLanguageByNumber(static_cast<unsigned>(id) & 0xff);
    std::string name = row->code ? row->name : "";
    unsigned sub = (static_cast<unsigned>(id) >> 8) & 0xff;
    if (sub != 0) {
        const kv::SubLanguageEntry* s = kv::FindSubLanguageById(row, sub);
        name += " - ";
        if (s)
            name += s->name;
    }
    return name;
}

// Prints the hex value, then an indented continuation line listing the names of the set bits, two
// spaces apart; 0x6 gives " Noun  Verb".
std::string AttributeLine(int32_t value)
{
    static const struct {
        int32_t bit;
        const char* name;
    } kBits[] = {{0x2, "Noun"},     {0x4, "Verb"},   {0x8, "Adjective"},
                 {0x10, "Adverb"},  {0x20, "Other"}, {0x4000, "Starts Idiom"},
                 {0x8000, "Signal"}};
    std::string s = Fmt(" (0x%08x)\n\t               ", static_cast<unsigned>(value));
    bool first = true;
    for (const auto& b : kBits) {
        if (!(value & b.bit))
            continue;
        s += first ? " " : "  ";
        s += b.name;
        first = false;
    }
    return s;
}

// With the top bit set, bits 12 to 30 are listed as numbers counted from 0; otherwise the named
// bits are used. Only a comma written after "Domain(" is trimmed: 0x80003000 gives " Domain(Other:
// 0,1)", and 0x5 gives " Domain(Aviation, Computer)".
std::string DomainPart(int32_t mask)
{
    if (mask == 0)
        return "";
    std::string s = " Domain(";
    const size_t start = s.size();
    if (static_cast<uint32_t>(mask) & 0x80000000u) {
        s += "Other: ";
        for (int bit = 12; bit <= 30; ++bit)
            if (static_cast<uint32_t>(mask) & (1u << bit))
                s += Fmt("%d,", static_cast<unsigned>(bit - 12));
    } else {
        static const struct {
            int32_t bit;
            const char* name;
        } kNames[] = {{0x1, "Aviation, "},
                      {0x2, "Business, "},
                      {0x4, "Computer, "},
                      {0x8, "Diplomatic, "},
                      {0x10, "Military, "},
                      {0x20, "Nuclear, "},
                      {0x40, "Telecommunications, "},
                      {0x200, "Chemical, "}};
        for (const auto& n : kNames)
            if (mask & n.bit)
                s += n.name;
    }
    size_t comma = s.rfind(',');
    if (comma != std::string::npos && comma >= start)
        s.resize(comma);
    return s + ")";
}

// Any code other than 1 to 5 or -1 yields "Invalid", which has no trailing dash.
const char* PosName(int32_t pos)
{
    switch (pos) {
    case 1:
        return "Noun -";
    case 2:
        return "Verb -";
    case 3:
        return "Adjective -";
    case 4:
        return "Adverb -";
    case 5:
        return "Other -";
    case -1:
        return "Any -";
    default:
        return "Invalid";
    }
}

std::string FieldLine(const Field& f)
{
    std::string s;
    switch (f.type) {
    case kAttrib:
        s = "\tATTRIB       :" + AttributeLine(ValueOf(f.bytes));
        break;
    case kInheritAttr:
        s = "\tINHERIT_ATTR : " + AttributeLine(ValueOf(f.bytes));
        break;
    case kVersion: {
        uint32_t v = static_cast<uint32_t>(ValueOf(f.bytes));
        // The high 16 bits form the major number and the low 16 bits the minor; 0x00020003 prints
        // as "2.3".
        s = "\tVersion  : " + Fmt("%0d.", v >> 16) + Fmt("%0d", v & 0xffff);
        break;
    }
    case kLanguage:
        s = "\tLanguage : " + LanguageName(ValueOf(f.bytes));
        break;
    case kTLanguage:
        s = "\tTLanguage: " + LanguageName(ValueOf(f.bytes));
        break;
    case kAdvPosAttr:
        s = "\tADVPOS_ATTR  : " + Fmt(" 0x%08X", static_cast<unsigned>(ValueOf(f.bytes)));
        break;
    case kDomains:
        s = "\tDomians:   " + TextOf(f.bytes);
        break;
    case kDefaultMeaning:
    case kMeaning: {
        s = f.type == kDefaultMeaning ? "\tD-MEANING    : " : "\tMEANING      : ";
        s += PosName(f.pos);
        // A meaning field starts with a 4-byte domain mask, and its text begins after those four
        // bytes.
        int32_t mask = ValueOf(f.bytes);
        s += ' ';
        if (f.bytes.size() > 4)
            s += TextOf(std::string_view(f.bytes).substr(4));
        s += DomainPart(mask);
        break;
    }
    case kUse: {
        s = std::string("\tUSE          : ") + PosName(f.pos);
        int32_t v = ValueOf(f.bytes);
        s += Fmt(" (0x%08x)\n\t               ", static_cast<unsigned>(v));
        bool first = true;
        // Bits 0 to 22 index the 23 entries of kCategoryNames, so higher bits are never printed.
        for (int i = 0; i < 23; ++i) {
            if (!(v & (1 << i)))
                continue;
            s += first ? " " : ", ";
            s += kCategoryNames[i];
            first = false;
        }
        break;
    }
    case kPosAttr: {
        s = std::string("\tPOS_ATTR     : ") + PosName(f.pos);
        int32_t v = ValueOf(f.bytes);
        s += Fmt(" (0x%08x)\n\t               ", static_cast<unsigned>(v));
        if (v & 0x1)
            s += " Hewman";
        if (v & 0x2)
            s += " Male";
        if (v & 0x4)
            s += " Female";
        // Bits 3 to 9 map in order to the seven pronoun classes.
        for (int bit = 3; bit <= 9; ++bit)
            if (v & (1 << bit))
                s += std::string(" ") + kPronounClasses[bit - 3];
        break;
    }
    case kMorphInfo:
        s = std::string("\tMORPHINFO    : ") + PosName(f.pos) +
            Fmt(" 0x%X", static_cast<unsigned>(ValueOf(f.bytes)));
        break;
    case kInflPara:
        s = std::string("\tINFLPARA     : ") + PosName(f.pos) +
            Fmt(" %d", static_cast<unsigned>(ValueOf(f.bytes)));
        break;
    case kStem:
        s = std::string("\tSTEM         : ") + PosName(f.pos) + " " + TextOf(f.bytes);
        break;
    case kInflect:
        s = std::string("\tINFLECT  : ") + PosName(f.pos) + " " + TextOf(f.bytes);
        break;
    case kAltForm:
        s = std::string("\tALT_FORM     : ") + PosName(f.pos) + " " + TextOf(f.bytes);
        break;
    default:
        s = "INVALID!";
        break;
    }
    s += "\n";
    if (s.size() > kLineMax - 1)
        s.resize(kLineMax - 1);
    return s;
}

// When the word contains kStemMark, only the part after the mark is shown, tagged "(Stem)"; the
// stream form puts a space before that tag.
std::string Header(std::string_view word, bool streamForm)
{
    size_t mark = word.find(kStemMark);
    if (mark == std::string_view::npos)
        return std::string(word) + " >\n";
    std::string stem(word.substr(mark + 1));
    return stem + (streamForm ? " (Stem) >\n" : "(Stem) >\n");
}

} // namespace

// Returns false for a null buffer, a size of 0 or less, or a failed Load. One byte is kept for the
// NUL. If a line does not fit, the call returns false and leaves the earlier lines NUL-terminated:
// with size 10, a 6-byte header fits, but a following 20-byte field line does not.
bool DumpRecord(CLexicon& lexicon, char* buffer, int size, std::string_view word)
{
    if (!buffer || size <= 0 || !lexicon.Load(word))
        return false;
    const size_t room = static_cast<size_t>(size) - 1;
    size_t len = 0;
    buffer[0] = '\0';
    std::vector<std::string> lines{Header(lexicon.CurrentWord(), false)};
    for (const Field& f : lexicon.CurrentFields())
        lines.push_back(FieldLine(f));
    for (const std::string& line : lines) {
        if (len + line.size() > room)
            return false;
        std::memcpy(buffer + len, line.data(), line.size());
        len += line.size();
        buffer[len] = '\0';
    }
    return true;
}

// Returns true only when fwrite reports every byte of the text as written.
bool PrintRecord(CLexicon& lexicon, FILE* stream, std::string_view word)
{
    if (!stream || !lexicon.Load(word))
        return false;
    std::string text = Header(lexicon.CurrentWord(), true);
    for (const Field& f : lexicon.CurrentFields())
        text += FieldLine(f);
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

} // namespace lex
