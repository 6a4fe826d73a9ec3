/*
 * Detects whether Japanese bytes are Shift-JIS, EUC-JP or 7-bit JIS with a table-driven state
 * machine, and converts EUC-JP and 7-bit JIS to Shift-JIS. JapaneseCodeDetector walks
 * CodeTypeState rows byte by byte until a row decides a type. CharsetMapper2SJIS keeps Put input
 * in pending_ and steps the detector over it. Once the type needs converting, it creates one
 * convertor and runs all kept and later input through it before Get hands the bytes out. Both
 * convertors carry a held lead byte across calls and map JIS row/cell pairs through JisToShiftJis.
 */
#include "server/support/japanese.h"

#include <algorithm>
#include <vector>

#include "server/support/text.h"

namespace telvane
{

// Declared ahead so the row constants below can take these states' addresses before the states are
// defined; the states refer to each other in cycles.
extern const CodeTypeState EscState, EscDollarState, SingleShiftState, AfterKanaState, AmbiguousState,
    AfterE0State;

namespace
{

// A kind 0 row: bytes lo..hi move the detector to `next` without deciding.
constexpr CodeTypeRange Goto(unsigned char lo, unsigned char hi, const CodeTypeState* next)
{
    return {lo, hi, 0, 0, next};
}
// A kind 1 row: bytes lo..hi decide `type` and end detection.
constexpr CodeTypeRange Type(unsigned char lo, unsigned char hi, int type)
{
    return {lo, hi, 1, type, nullptr};
}

// Rows are shared between states, as the detector was designed.
const CodeTypeRange kEscToEsc = Goto(0x1B, 0x1B, &EscState);
const CodeTypeRange kSjisLead1 = Type(0x81, 0x8D, kCodeShiftJis);
const CodeTypeRange kSjisLead2 = Type(0x8F, 0x9F, kCodeShiftJis);
const CodeTypeRange kSingleShift = Goto(0x8E, 0x8E, &SingleShiftState);
const CodeTypeRange kKanaToAfterKana = Goto(0xA1, 0xDF, &AfterKanaState);
const CodeTypeRange kEucOnlyLead = Type(0xF0, 0xFE, kCodeEucJp);
const CodeTypeRange kE0ToAfterE0 = Goto(0xE0, 0xEF, &AfterE0State);
// Catch-all 00-FF row, placed last, so a byte no earlier row claims leaves the detector in (or
// returns it to) the start state.
const CodeTypeRange kAnyToStart = Goto(0x00, 0xFF, &StartState);
const CodeTypeRange kDollar = Goto(0x24, 0x24, &EscDollarState);
const CodeTypeRange kEscK = Type(0x4B, 0x4B, kCodeJisEscK);
const CodeTypeRange kEscDollarB = Type(0x42, 0x42, kCodeJisEscDollarB);
const CodeTypeRange kEscDollarAt = Type(0x40, 0x40, kCodeJisEscDollarAt);
const CodeTypeRange kSjisTrail1 = Type(0x40, 0x7E, kCodeShiftJis);
const CodeTypeRange kSjisTrail2 = Type(0x80, 0xA0, kCodeShiftJis);
const CodeTypeRange kSjisTrail3 = Type(0xE0, 0xFC, kCodeShiftJis);
const CodeTypeRange kLowToSjis = Type(0x00, 0x9F, kCodeShiftJis);
const CodeTypeRange kKanaToStart = Goto(0xA1, 0xDF, &StartState);
const CodeTypeRange kE0ToStart = Goto(0xE0, 0xEF, &StartState);
const CodeTypeRange kAsciiToStart = Goto(0x00, 0x3F, &StartState);
const CodeTypeRange kEucTrail = Type(0xFD, 0xFE, kCodeEucJp);
const CodeTypeRange kAnyToAmbiguous = Goto(0x00, 0xFF, &AmbiguousState);

// ESC begins an escape sequence; 81-8D and 8F-9F decide Shift-JIS at once and F0-FE EUC-JP; 8E,
// A1-DF and E0-EF wait for the next byte. Example: ESC $ B walks Start, Esc, EscDollar and decides
// kCodeJisEscDollarB.
const CodeTypeRange* const kStartRows[] = {&kEscToEsc,        &kSjisLead1,   &kSjisLead2,   &kSingleShift,
                                           &kKanaToAfterKana, &kEucOnlyLead, &kE0ToAfterE0, &kAnyToStart};
const CodeTypeRange* const kEscRows[] = {&kDollar, &kEscK, &kAnyToStart};
const CodeTypeRange* const kEscDollarRows[] = {&kEscDollarB, &kEscDollarAt, &kAnyToStart};
// After 8E, a trail byte that fits Shift-JIS decides it; anything else, such as A1-DF, returns to
// Start undecided.
const CodeTypeRange* const kSingleShiftRows[] = {&kSjisTrail1, &kSjisTrail2, &kSjisTrail3, &kAnyToStart};
// After a byte A1-DF, 00-9F decides Shift-JIS and F0-FE EUC-JP; A1-DF and E0-EF return to Start,
// and A0 and FF move to the ambiguous state.
const CodeTypeRange* const kAfterKanaRows[] = {&kLowToSjis, &kEucOnlyLead,  &kKanaToStart,
                                               &kE0ToStart, &kAsciiToStart, &kSjisLead1,
                                               &kSjisLead2, &kEucTrail,     &kAnyToAmbiguous};
// Ambiguous: 00-3F returns to Start, 81-8D and 8F-9F decide Shift-JIS, FD-FE decides EUC-JP, and
// every other byte stays here.
const CodeTypeRange* const kAmbiguousRows[] = {&kAsciiToStart, &kSjisLead1, &kSjisLead2, &kEucTrail,
                                               &kAnyToAmbiguous};
// After E0-EF, a trail 40-7E or 80-A0 decides Shift-JIS, FD-FE decides EUC-JP, and anything else
// returns to Start.
const CodeTypeRange* const kAfterE0Rows[] = {&kSjisTrail1, &kSjisTrail2, &kEucTrail, &kAnyToStart};

// N comes from the array, so each state's count always matches its row list.
template <size_t N> constexpr CodeTypeState MakeState(const CodeTypeRange* const (&rows)[N])
{
    return {rows, N};
}

// Shift-JIS needs no convertor, and unknown has none to choose yet.
bool NeedsConversion(int type)
{
    return type == kCodeJisEscK || type == kCodeEucJp || type == kCodeJisEscDollarB ||
           type == kCodeJisEscDollarAt;
}

} // namespace

const CodeTypeState StartState = MakeState(kStartRows);
const CodeTypeState EscState = MakeState(kEscRows);
const CodeTypeState EscDollarState = MakeState(kEscDollarRows);
const CodeTypeState SingleShiftState = MakeState(kSingleShiftRows);
const CodeTypeState AfterKanaState = MakeState(kAfterKanaRows);
const CodeTypeState AmbiguousState = MakeState(kAmbiguousRows);
const CodeTypeState AfterE0State = MakeState(kAfterE0Rows);

// Takes the first row whose range holds the byte, so row order settles overlaps; after a decision
// further bytes are ignored. Example: in Start, 0x41 matches only the catch-all and stays, while
// 0x85 decides Shift-JIS.
void JapaneseCodeDetector::Step(unsigned char byte)
{
    if (decided_)
        return;
    for (size_t i = 0; i < state_->count; ++i) {
        const CodeTypeRange* row = state_->rows[i];
        if (byte < row->low || byte > row->high)
            continue;
        if (row->kind == 1) {
            codeType_ = row->codeType;
            decided_ = true;
        } else {
            state_ = row->next;
        }
        return;
    }
    decided_ = true;
}

// Example: j1=0x30, j2=0x21 gives first (0x31>>1)+0x70=0x88 and, j1 being even, second
// 0x21+0x7E=0x9F, so 0x889F; j1=0x21 (odd) with j2=0x21 gives 0x81 and 0x21+0x1F=0x40.
unsigned JisToShiftJis(unsigned j1, unsigned j2)
{
    unsigned first = ((j1 + 1) >> 1) + (j1 < 0x5F ? 0x70 : 0xB0);
    unsigned second;
    if (j1 % 2 == 0)
        second = j2 + 0x7E;
    else
        second = j2 < 0x60 ? j2 + 0x1F : j2 + 0x20;
    return ((first & 0xFF) << 8) | (second & 0xFF);
}

// Back to single-byte mode with nothing pending; used at CR/LF and after each single-byte
// character.
void SevenToShiftJISConvertor::Reset()
{
    escapePending_ = twoByteMode_ = skipNext_ = firstHeld_ = false;
    heldFirst_ = -1;
}

// Example: ESC $ B 30 21 ESC ( B 41 yields 88 9F 41, because '$' enters two-byte mode, '(' leaves
// it, each escape's final byte is skipped, and each two-byte pair becomes one Shift-JIS pair.
size_t SevenToShiftJISConvertor::Convert(unsigned char* out, const unsigned char* in, size_t count)
{
    size_t w = 0;
    for (size_t i = 0; i < count; ++i) {
        unsigned char b = in[i];
        // The byte after ESC is never output; only '$' or '(' also set the mode and drop the next
        // byte.
        if (escapePending_) {
            escapePending_ = false;
            if (b == 0x24 || b == 0x28) {
                twoByteMode_ = b == 0x24;
                skipNext_ = true;
            }
        } else if (firstHeld_) {
            unsigned sj = JisToShiftJis(static_cast<unsigned>(heldFirst_), b);
            out[w++] = static_cast<unsigned char>(sj >> 8);
            out[w++] = static_cast<unsigned char>(sj & 0xFF);
            twoByteMode_ = true;
            firstHeld_ = false;
            heldFirst_ = -1;
        } else if (b == 0x0A || b == 0x0D) {
            Reset();
            out[w++] = b;
        } else if (skipNext_) {
            skipNext_ = false;
        } else if (b == 0x1B) {
            escapePending_ = true;
        } else if (twoByteMode_) {
            firstHeld_ = true;
            heldFirst_ = b;
            twoByteMode_ = false;
        } else {
            out[w++] = b;
            Reset();
        }
    }
    return w;
}

// A lead A1-FE is held until its trail, and both minus 0x80 are JIS row/cell bytes: B0 A1 becomes
// 30 21 and then 88 9F. A lead followed by a non-trail byte passes on as both raw bytes.
size_t EUCToShiftJISConvertor::Convert(unsigned char* out, const unsigned char* in, size_t count)
{
    size_t w = 0;
    for (size_t i = 0; i < count; ++i) {
        unsigned char b = in[i];
        if (firstHeld_) {
            if (b >= 0xA1 && b <= 0xFE) {
                unsigned sj = JisToShiftJis(static_cast<unsigned>(heldFirst_) - 0x80, b - 0x80u);
                out[w++] = static_cast<unsigned char>(sj >> 8);
                out[w++] = static_cast<unsigned char>(sj & 0xFF);
            } else {
                out[w++] = static_cast<unsigned char>(heldFirst_);
                out[w++] = b;
            }
            firstHeld_ = false;
            heldFirst_ = -1;
        } else if (afterSingleShift_) {
            // Half-width katakana have the same byte in Shift-JIS.
            if (!(b >= 0xA1 && b <= 0xDF))
                out[w++] = 0x8E;
            out[w++] = b;
            afterSingleShift_ = false;
        } else if (b >= 0xA1 && b <= 0xFE) {
            firstHeld_ = true;
            heldFirst_ = b;
        } else if (b == 0x8E) {
            afterSingleShift_ = true;
        } else {
            out[w++] = b;
        }
    }
    return w;
}

std::string CharsetMapper2SJIS::Convert(const std::string& bytes)
{
    if (!slot_.convertor)
        return bytes;
    // Twice the input plus one, since a lead held from an earlier call lets one input byte yield
    // two output bytes.
    std::vector<unsigned char> buffer(bytes.size() * 2 + 1);
    size_t n = slot_.convertor->Convert(buffer.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size());
    return std::string(reinterpret_cast<const char*>(buffer.data()), n);
}

void CharsetMapper2SJIS::Put(const char* bytes, size_t count)
{
    // Once decided, each new chunk is appended converted or as it is.
    if (detector_.CodeType() != kCodeUnknown) {
        std::string input(bytes, count);
        pending_ += NeedsConversion(detector_.CodeType()) ? Convert(input) : input;
        return;
    }
    // While undecided, the chunk is kept unconverted and the detector is stepped only until a type
    // appears.
    pending_.append(bytes, count);
    for (size_t i = 0; i < count && detector_.CodeType() == kCodeUnknown; ++i)
        detector_.Step(static_cast<unsigned char>(bytes[i]));
    int type = detector_.CodeType();
    if (!NeedsConversion(type))
        return;
    // The convertor is made once, for the first type that needs one; then all kept input,
    // including earlier undecided chunks, is converted in one pass.
    if (slot_.chosenType == kCodeUnknown && !slot_.convertor) {
        if (type == kCodeEucJp)
            slot_.convertor = std::make_unique<EUCToShiftJISConvertor>();
        else
            slot_.convertor = std::make_unique<SevenToShiftJISConvertor>();
    }
    slot_.chosenType = type;
    pending_ = Convert(pending_);
}

void CharsetMapper2SJIS::EndOfInput()
{
    endOfInput_ = true;
    detector_.SetEndOfInput();
}

size_t CharsetMapper2SJIS::Available() const
{
    if (detector_.CodeType() != kCodeUnknown || endOfInput_)
        return pending_.size();
    size_t n = 0;
    // While undecided, only the leading bytes below 0x80 other than ESC are available, since a
    // later ESC or high byte may start a two-byte character.
    while (n < pending_.size() && static_cast<unsigned char>(pending_[n]) < 0x80 && pending_[n] != 0x1B)
        ++n;
    return n;
}

bool CharsetMapper2SJIS::IsFinished() const
{
    return endOfInput_ && Available() == 0;
}

size_t CharsetMapper2SJIS::Get(char* out, size_t maximum)
{
    // Never takes more than Available, so undecided bytes past the ASCII prefix stay pending.
    size_t m = std::min(maximum, Available());
    pending_.copy(out, m);
    pending_.erase(0, m);
    return m;
}

// No EndOfInput is sent, so undecided input yields only its ASCII prefix. Converted output of a
// single Put never exceeds its input, so `count` bytes suffice.
std::u16string EucJpToWide(const char* bytes, size_t count)
{
    CharsetMapper2SJIS mapper;
    mapper.Put(bytes, count);
    std::string sjis(count + 1, '\0');
    size_t n = mapper.Get(sjis.data(), count);
    sjis.resize(n);
    return NarrowToWide(sjis, 932);
}

// Returns at the first byte that decides a type, and -1 when none does, including for count 0;
// EUC-JP and every JIS escape type answer 51932.
int DetectJapaneseCodePage(const char* bytes, size_t count)
{
    JapaneseCodeDetector detector;
    for (size_t i = 0; i < count; ++i) {
        detector.Step(static_cast<unsigned char>(bytes[i]));
        switch (detector.CodeType()) {
        case 1:
            return 1252;
        case kCodeJisEscK:
        case kCodeEucJp:
        case kCodeJisEscDollarB:
        case kCodeJisEscDollarAt:
            return 51932;
        case kCodeShiftJis:
        case 7:
            return 932;
        default:
            break;
        }
    }
    return -1;
}

} // namespace telvane
