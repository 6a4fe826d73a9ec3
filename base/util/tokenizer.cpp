/*
 * Splits a narrow or wide text into tokens. Each token is ended by writing a terminator over the
 * first unit of its separator; the separator bytes go onto a run stack, and a TokenRecord is
 * logged for each token read, so that StepBack, SetPosition and MoveBack can restore the text and
 * rewind. SetText, SetTextN or SetTextForLanguage must come first, since each clears the stack and
 * the records; reading with no text set returns null. Next is the only scanner: NextQuoted calls
 * it twice with a narrowed separator state and then restores that state, while NextWord calls it
 * in a loop, stepping back over joining separators and resuming the search after them.
 */
#include "base/util/tokenizer.h"

#include <cstdlib>
#include <cstring>

#include "base/util/exception.h"

namespace
{

// Each separator and joiner set is a zero-terminated unit list, looked up with the traits'
// FindChar, so a set can never contain unit 0.
const unsigned char kEnglishSeps[] = {0x20, 0xA0, 0x2C, 0x2E, 0x3C, 0x3E, 0x2F, 0x3F, 0x3A, 0x3B, 0x22,
                                      0x27, 0x5B, 0x5D, 0x7B, 0x7D, 0x2B, 0x3D, 0x5F, 0x2D, 0x96, 0x97,
                                      0x29, 0x28, 0x2A, 0x26, 0x5E, 0x25, 0x24, 0x23, 0x40, 0x21, 0x60,
                                      0x7E, 0x09, 0x0A, 0x0D, 0x7C, 0x5C, 0x94, 0x93, 0};
// The joiners are the single separators after which NextWord may carry a word on into the next
// token.
const unsigned char kEnglishJoiners[] = {0x5F, 0x26, 0x2E, 0x3A, 0x2D, 0x97, 0x5C, 0x2F, 0};
const unsigned char kArabicSeps[] = {
    0x20, 0xA0, 0x2C, 0x2E, 0x3C, 0x3E, 0x2F, 0x3F, 0x3A, 0x3B, 0x22, 0x27, 0x5B, 0x5D, 0x7B, 0x7D, 0x2B,
    0x3D, 0x5F, 0x2D, 0x96, 0x97, 0x29, 0x28, 0x2A, 0x26, 0x25, 0x24, 0x23, 0x40, 0x21, 0x60, 0x7E, 0x09,
    0x0A, 0x0D, 0x7C, 0x5C, 0xA1, 0xBA, 0xBF, 0x9D, 0x9E, 0xFD, 0xFE, 0xAB, 0xBB, 0x94, 0x93, 0};
const unsigned char kArabicJoiners[] = {0x5F, 0x26, 0x2E, 0x3A, 0x2D, 0x97, 0x5C, 0x2F, 0x9E, 0};
const unsigned char kKoreanSeps[] = {0x20, 0x2C, 0x2E, 0x3C, 0x3E, 0x2F, 0x3F, 0x3A, 0x3B, 0x22, 0x27, 0x5B,
                                     0x5D, 0x7B, 0x7D, 0x2B, 0x3D, 0x5F, 0x2D, 0x29, 0x28, 0x2A, 0x26, 0x25,
                                     0x24, 0x23, 0x40, 0x21, 0x60, 0x7E, 0x09, 0x0A, 0x0D, 0x7C, 0};
const unsigned char kKoreanJoiners[] = {0x5F, 0x26, 0x2E, 0x3A, 0x2D, 0x5C, 0x2F, 0};
const unsigned char kUtf8Seps[] = {0x20, 0xA0, 0x2C, 0x2E, 0x3C, 0x3E, 0x2F, 0x3F, 0x3A, 0x3B,
                                   0x22, 0x27, 0x5B, 0x5D, 0x7B, 0x7D, 0x2B, 0x3D, 0x5F, 0x2D,
                                   0x29, 0x28, 0x2A, 0x26, 0x25, 0x24, 0x23, 0x40, 0x21, 0x60,
                                   0x7E, 0x09, 0x0A, 0x0D, 0x7C, 0x5C, 0};
const unsigned char kUtf8Joiners[] = {0x5F, 0x26, 0x2E, 0x3A, 0x2D, 0x5C, 0x2F, 0};
// {length, bytes...} entries, ended by length 0.
const unsigned char kUtf8Multi[] = {
    2,    0xD8, 0x8C, 2,    0xD8, 0x98, 2,    0xD8, 0x9F, 2,    0xD9, 0x8E, 3,    0xE2, 0x80,
    0x9C, 3,    0xE2, 0x80, 0x9D, 3,    0xE2, 0x80, 0x94, 3,    0xE3, 0x80, 0x82, 3,    0xE3,
    0x80, 0x88, 3,    0xE3, 0x80, 0x89, 3,    0xE3, 0x80, 0x8A, 3,    0xE3, 0x80, 0x8B, 3,
    0xE3, 0x80, 0x90, 3,    0xE3, 0x80, 0x91, 3,    0xE3, 0x80, 0x94, 3,    0xE3, 0x80, 0x95,
    3,    0xE3, 0x80, 0x96, 3,    0xE3, 0x80, 0x97, 3,    0xE3, 0x80, 0x98, 3,    0xE3, 0x80,
    0x99, 3,    0xE3, 0x80, 0x9A, 3,    0xE3, 0x80, 0x9B, 3,    0xE2, 0x80, 0x9B, 0};
// A range list is pairs of low and high values that ends at the first pair whose two values are
// equal; this one holds the single range 1..31.
const uint16_t kNarrowRanges[] = {0x01, 0x1F, 0, 0};

const char16_t kWideSeps[] = {0x0020, 0x00A0, 0x002C, 0x002E, 0x003C, 0x003E, 0x002F, 0x003F, 0x003A, 0x003B,
                              0x0022, 0x0027, 0x005B, 0x005D, 0x007B, 0x007D, 0x002B, 0x003D, 0x005F, 0x002D,
                              0x0029, 0x0028, 0x002A, 0x0026, 0x005E, 0x0025, 0x0024, 0x0023, 0x0040, 0x0021,
                              0x0060, 0x007E, 0x0009, 0x000A, 0x000D, 0x007C, 0x005C, 0x00A1, 0x00BF, 0x00AB,
                              0x00BB, 0x200C, 0x200D, 0x200E, 0x200F, 0x201C, 0x201D, 0x2013, 0x2014, 0x060C,
                              0x061B, 0x061F, 0x066A, 0x066D, 0x06D4, 0x1420, 0x1C20, 0};
const char16_t kWideJoiners[] = {0x005F, 0x0026, 0x002E, 0x003A, 0x002D, 0x005C, 0x002F, 0x2013, 0x2014, 0};
// The same pair layout as the narrow list, closed by the pair 0, 0; InRange tests the pairs in
// order and stops at the first hit.
const uint16_t kWideRanges[] = {0x0001, 0x001F, 0x2000, 0x206F, 0x3000, 0x3020, 0x302A, 0x3037,
                                0x303B, 0x303F, 0xFE50, 0xFE6F, 0xFE30, 0xFE4F, 0xFF01, 0xFF0F,
                                0xFF1A, 0xFF20, 0xFF3B, 0xFF40, 0xFF5B, 0xFF5E, 0xFF61, 0xFF65,
                                0xFFE0, 0xFFE6, 0xFFE8, 0xFFEE, 0,      0};

// Only this constant's address is used, as a marker that no real separator table can share.
const unsigned char kAliasTag = 1;

// Starting sizes for the run stack (in bytes) and the run-length array (in entries); both grow on
// demand later.
constexpr unsigned kInitialStackBytes = 32;
constexpr unsigned kInitialItems = 16;
constexpr int kMaxRunBytes = 0xFFFE; // the longest stacked run: 16-bit lengths, whole wide units

} // namespace

const void* const kTokenizerAliasRow = &kAliasTag;

// SetLanguage scans these rows until it reaches the all-zero row. The row for 41 is an alias that
// forwards to language 1. Only the UTF-8 row carries multi-byte separators.
const TokenizerLanguageRow TokenizerLanguageTable[] = {
    {9, kEnglishSeps, kEnglishJoiners, nullptr, kNarrowRanges, 0},
    {1, kArabicSeps, kArabicJoiners, nullptr, kNarrowRanges, 0},
    {41, kTokenizerAliasRow, nullptr, nullptr, nullptr, 1},
    {18, kKoreanSeps, kKoreanJoiners, nullptr, kNarrowRanges, 0},
    {CTTokenizer::kUtf8Language, kUtf8Seps, kUtf8Joiners, kUtf8Multi, kNarrowRanges, 0},
    {0, nullptr, nullptr, nullptr, nullptr, 0},
};
// SetLanguage uses this row for every wide text, whatever language number it is given.
const TokenizerLanguageRow TokenizerWideRow = {
    CTTokenizer::kWideLanguage, kWideSeps, kWideJoiners, nullptr, kWideRanges, 0};

// If either malloc fails, its capacity stays 0, and the growth paths in Reserve and PushItem then
// allocate from null.
CTTokenizer::CTTokenizer(bool wide) : wide_(wide), traits_(wide ? &CTTraits::Wide() : &CTTraits::Narrow())
{
    stackStorage_ = static_cast<unsigned char*>(std::malloc(kInitialStackBytes));
    stackCapacity_ = stackStorage_ ? kInitialStackBytes : 0;
    itemLengths_ = static_cast<uint16_t*>(std::malloc(kInitialItems * sizeof(uint16_t)));
    itemCapacity_ = itemLengths_ ? kInitialItems : 0;
}

// Delegates first so that the traits and buffers exist before SetText runs.
CTTokenizer::CTTokenizer(void* text, const void* separators, bool trim, bool copy, bool wide)
    : CTTokenizer(wide)
{
    SetText(text, separators, trim, copy);
}

// textCopy_ and separators_ are null unless owned, so freeing them unconditionally is fine.
CTTokenizer::~CTTokenizer()
{
    std::free(textCopy_);
    std::free(separators_);
    std::free(stackStorage_);
    std::free(itemLengths_);
}

void CTTokenizer::SetWide(bool wide)
{
    if (wide == wide_)
        return;
    // The copy's capacity counts units, so it holds half as many (or twice as many) of the new width.
    textCopyCapacity_ = wide ? textCopyCapacity_ / 2 : textCopyCapacity_ * 2;
    wide_ = wide;
    traits_ = wide ? &CTTraits::Wide() : &CTTraits::Narrow();
    // The stored set has the old unit width, so it is dropped and must be supplied again; clearing
    // languageRow_ makes the next SetLanguage reload its row instead of returning early.
    std::free(separators_);
    separators_ = nullptr;
    languageRow_ = 0;
}

void CTTokenizer::ResetStack()
{
    // Runs and records describe edits to the previous text, so both are cleared together.
    stackUsed_ = 0;
    itemCount_ = 0;
    records_.clear();
}

void CTTokenizer::InstallSeparators(const void* seps)
{
    if (!seps)
        return;
    // If the new set matches the owned one, it is kept without a new allocation.
    if (separators_ && traits_->Compare(separators_, seps) == 0)
        return;
    // The copy includes the terminator: the byte length plus one unit.
    size_t bytes = traits_->ByteLength(seps) + traits_->unitSize;
    char* copy = static_cast<char*>(std::malloc(bytes));
    // On allocation failure the previous set stays in use.
    if (!copy)
        return;
    std::memcpy(copy, seps, bytes);
    std::free(separators_);
    separators_ = copy;
}

bool CTTokenizer::SetText(const void* text, const void* separators, bool trim, bool copy)
{
    languageMode_ = false;
    multiSeparators_ = nullptr;
    separatorRanges_ = nullptr;
    // Clears any language state from SetTextForLanguage, so this text is read with the plain
    // separator set only.
    languageRow_ = 0;
    SetTextN(text, separators, -1, copy);
    // Set after SetTextN, because SetTextN clears it.
    trimTokens_ = trim;
    return true;
}

bool CTTokenizer::SetTextN(const void* text, const void* separators, long length, bool copy)
{
    ResetStack();
    lastSeparator_ = 0;
    trimTokens_ = false;
    const unsigned u = traits_->unitSize;
    if (!text) {
        std::free(textCopy_);
        textCopy_ = nullptr;
        textCopyCapacity_ = 0;
        textStart_ = position_ = textEnd_ = nullptr;
        InstallSeparators(separators);
        return true;
    }
    size_t units = traits_->Length(text);
    if (length >= 0 && size_t(length) < units)
        units = size_t(length);
    // An explicit length is honoured by copying and terminating the copy, so the caller's text is
    // never cut.
    if (length >= 0)
        copy = true;
    // A text inside the tokenizer's own copy (one of its tokens) is moved to the copy's start: the
    // copy must not be freed or grown under it.
    const char* bytes = static_cast<const char*>(text);
    // Such a text ends inside the copy, so units + 1 never exceeds the capacity and no realloc can
    // move the copy; memmove then handles the overlap.
    if (textCopy_ && bytes >= textCopy_ && bytes < textCopy_ + textCopyCapacity_ * u)
        copy = true;
    if (copy) {
        if (textCopyCapacity_ < units + 1) {
            char* grown = static_cast<char*>(std::realloc(textCopy_, (units + 1) * u));
            if (!grown)
                return true; // keeps the previous copy state
            textCopy_ = grown;
            textCopyCapacity_ = units + 1;
        }
        std::memmove(textCopy_, text, units * u);
        std::memset(textCopy_ + units * u, 0, u);
        textStart_ = textCopy_;
    } else {
        // Working in place needs no copy, so any old one is released.
        std::free(textCopy_);
        textCopy_ = nullptr;
        textCopyCapacity_ = 0;
        textStart_ = static_cast<char*>(const_cast<void*>(text));
    }
    position_ = textStart_;
    // textEnd_ is the upper bound that SetPosition accepts.
    textEnd_ = textStart_ + units * u;
    InstallSeparators(separators);
    return true;
}

void CTTokenizer::SetLanguage(int language)
{
    // Every wide text shares one row, so the requested number only matters for narrow text.
    int key = wide_ ? kWideLanguage : language;
    if (key == languageRow_)
        return;
    const TokenizerLanguageRow* row = nullptr;
    if (wide_) {
        row = &TokenizerWideRow;
    } else {
        int want = key;
        // Alias rows are followed for at most four hops. For example, 41 finds the alias row,
        // switches to 1, and the second hop takes the row for 1. An unknown number, or a chain
        // longer than four hops, falls back to the first row.
        for (int hops = 0; hops < 4 && !row; ++hops) {
            const TokenizerLanguageRow* r = TokenizerLanguageTable;
            for (; r->language; ++r)
                if (r->language == want)
                    break;
            if (!r->language)
                break;
            if (r->separators == kTokenizerAliasRow)
                want = r->aliasOf;
            else
                row = r;
        }
        if (!row)
            row = &TokenizerLanguageTable[0];
    }
    languageSeparators_ = row->separators;
    languageJoiners_ = row->joiners;
    multiSeparators_ = row->multiSeparators;
    separatorRanges_ = row->ranges;
    // Stores the resolved row's number, not the one asked for, so a repeat call with an alias
    // number resolves it again instead of returning early.
    languageRow_ = row->language;
}

bool CTTokenizer::SetTextForLanguage(const void* text, bool copy, int language)
{
    SetLanguage(language);
    // The row's separator set becomes the owned set through SetTextN, and language mode is
    // switched on only after the text is in place.
    const void* seps = languageSeparators_;
    const unsigned char* multi = multiSeparators_;
    const uint16_t* ranges = separatorRanges_;
    uint16_t row = languageRow_;
    SetTextN(text, seps, -1, copy);
    multiSeparators_ = multi;
    separatorRanges_ = ranges;
    languageRow_ = row;
    languageMode_ = true;
    return true;
}

int CTTokenizer::SetStripChar(int unit)
{
    int old = stripChar_;
    stripChar_ = unit;
    return old;
}

bool CTTokenizer::InRange(int unit) const
{
    // Unit 0 is the terminator, so it is never treated as a separator, whatever the ranges hold.
    if (!separatorRanges_ || unit == 0)
        return false;
    for (const uint16_t* r = separatorRanges_; r[0] != r[1]; r += 2)
        if (unit >= r[0] && unit <= r[1])
            return true;
    return false;
}

static int UnitAt(const CTTraits* t, const char* p)
{
    // Masking makes a narrow byte read as 0..255 whatever the sign of char, so it can be matched
    // against the unsigned tables and ranges.
    return t->unitSize == 1 ? (t->LoadChar(p) & 0xFF) : t->LoadChar(p);
}

bool CTTokenizer::IsSeparatorAt(const char* p, int* sepUnits) const
{
    int c = UnitAt(traits_, p);
    if (c == 0)
        return false;
    *sepUnits = 1;
    // The owned set is tried first, then the row's ranges, then the multi-byte entries; the first
    // two leave sepUnits at 1.
    if (separators_ && traits_->FindChar(separators_, c) &&
        UnitAt(traits_, static_cast<const char*>(traits_->FindChar(separators_, c))))
        return true;
    if (InRange(c))
        return true;
    // Multi-byte entries apply to narrow text only. strncmp compares the entry's byte count, which
    // equals its unit count here, so a 3-byte entry makes a separator 3 units long.
    if (multiSeparators_ && !wide_) {
        for (const unsigned char* m = multiSeparators_; *m; m += 1 + *m) {
            if (std::strncmp(p, reinterpret_cast<const char*>(m + 1), *m) == 0) {
                *sepUnits = *m;
                return true;
            }
        }
    }
    return false;
}

long CTTokenizer::FindSeparator(const char* p, int* sepUnits) const
{
    const unsigned u = traits_->unitSize;
    // Scans until the terminator and returns an offset in units; for "ab,c" with ',' as a
    // separator it returns 2.
    for (long i = 0; UnitAt(traits_, p + i * u); ++i)
        if (IsSeparatorAt(p + i * u, sepUnits))
            return i;
    return -1;
}

void CTTokenizer::Reserve(size_t bytes)
{
    // Grows by a quarter, or to exactly what is needed if that is more: with capacity 32, 30 used
    // and 10 requested, 32 + 8 = 40 is just enough.
    if (stackUsed_ + bytes > stackCapacity_) {
        size_t cap = stackCapacity_ + stackCapacity_ / 4;
        if (cap < stackUsed_ + bytes)
            cap = stackUsed_ + bytes;
        auto* grown = static_cast<unsigned char*>(std::realloc(stackStorage_, cap));
        if (!grown)
            throw CKerrovaException(KV_ERR_NO_MEMORY);
        stackStorage_ = grown;
        stackCapacity_ = unsigned(cap);
    }
}

void CTTokenizer::PushItem(const void* bytes, int length)
{
    if (length < 0)
        return;
    // kMaxRunBytes is even, so a clipped wide run still holds whole 2-byte units.
    if (length > kMaxRunBytes)
        length = kMaxRunBytes; // run lengths are 16 bits
    if (itemCount_ == itemCapacity_) {
        unsigned cap = itemCapacity_ + itemCapacity_ / 4;
        // A capacity of 0 to 3 would not grow by a quarter, so it grows by one instead; from 16 it
        // goes to 20.
        if (cap <= itemCount_)
            cap = itemCount_ + 1;
        auto* grown = static_cast<uint16_t*>(std::realloc(itemLengths_, cap * sizeof(uint16_t)));
        if (!grown)
            throw CKerrovaException(KV_ERR_NO_MEMORY);
        itemLengths_ = grown;
        itemCapacity_ = cap;
    }
    Reserve(size_t(length));
    if (length)
        std::memcpy(stackStorage_ + stackUsed_, bytes, size_t(length));
    stackUsed_ += unsigned(length);
    // The run lengths and the stack bytes stay in step: the top run always occupies the last
    // itemLengths_[itemCount_-1] bytes before stackUsed_.
    itemLengths_[itemCount_++] = uint16_t(length);
}

void CTTokenizer::AppendToTop(const void* bytes, int length)
{
    if (itemCount_ == 0) {
        PushItem(bytes, length);
        return;
    }
    // Run lengths are 16 bits: a longer run keeps its first bytes only. Stepping back still restores
    // the text, since only a run's first unit was overwritten there.
    int room = kMaxRunBytes - itemLengths_[itemCount_ - 1];
    if (length > room)
        length = room;
    if (length <= 0)
        return;
    Reserve(size_t(length));
    std::memcpy(stackStorage_ + stackUsed_, bytes, size_t(length));
    stackUsed_ += unsigned(length);
    itemLengths_[itemCount_ - 1] = uint16_t(itemLengths_[itemCount_ - 1] + length);
}

int CTTokenizer::PopItem(void* buffer, int size)
{
    if (itemCount_ == 0)
        return 0;
    int len = itemLengths_[itemCount_ - 1];
    if (buffer) {
        // The run stays on the stack; with a 5-byte run and size 3 the result is -2.
        if (size < len)
            return size - len;
        std::memcpy(buffer, stackStorage_ + stackUsed_ - len, size_t(len));
    }
    // A null buffer pops without copying anything, which is how StepBack discards a run it has
    // already written back.
    stackUsed_ -= unsigned(len);
    --itemCount_;
    return len;
}

int CTTokenizer::PeekTop(void* buffer, int size)
{
    if (itemCount_ == 0)
        return 0;
    int len = itemLengths_[itemCount_ - 1];
    if (!buffer || size <= 0)
        return len;
    const unsigned char* top = stackStorage_ + stackUsed_ - len;
    // There must be room for a terminator as well: a 5-byte run fits in size 6, but size 4
    // receives 3 bytes and a terminator and returns -5.
    if (len + 1 <= size) {
        std::memcpy(buffer, top, size_t(len));
        static_cast<char*>(buffer)[len] = 0;
        return len;
    }
    std::memcpy(buffer, top, size_t(size - 1));
    static_cast<char*>(buffer)[size - 1] = 0;
    return -len;
}

void* CTTokenizer::Next(const void* separators, int skip, bool temporary, int strip, char* resumeAt)
{
    char* savedSeps = nullptr;
    // If there was no set before, savedSeps stays null and the set is dropped afterwards; if the
    // backup cannot be allocated, the new set simply stays.
    bool restore = separators && temporary; // to the set held before, or to none
    if (restore && separators_) {
        size_t bytes = traits_->ByteLength(separators_) + traits_->unitSize;
        savedSeps = static_cast<char*>(std::malloc(bytes));
        if (savedSeps)
            std::memcpy(savedSeps, separators_, bytes);
        else
            restore = false;
    }
    InstallSeparators(separators);
    lastSeparator_ = 0;
    const unsigned u = traits_->unitSize;
    if (!strip)
        strip = stripChar_;
    char* result = nullptr;
    // A null position or one at the terminator returns null and logs no record, so StepBack has
    // nothing extra to undo.
    if (position_ && UnitAt(traits_, position_) != 0) {
        char* start = position_;
        char* p = resumeAt ? resumeAt : position_;
        // start is fixed before any trimming, so a step back returns to the untrimmed start.
        TokenRecord rec{size_t(start - textStart_), 0, false, SIZE_MAX, 0};
        for (;;) {
            int sepUnits = 1;
            long d = FindSeparator(p, &sepUnits);
            if (d < 0) {
                // With no separator left, the token runs to the terminator, nothing is pushed, and
                // sepAt records the end of the text.
                position_ = p + traits_->ByteLength(p);
                rec.sepAt = size_t(position_ - textStart_);
                break;
            }
            char* sep = p + d * u;
            if (strip) {
                long n = 0;
                // Counts the escape units just before the separator; an odd count means the
                // separator is escaped and stays part of the token. In "a\,b" with '\' as the
                // escape it is kept, while in "a\\,b" it splits. The escapes themselves are not
                // removed.
                for (char* q = sep; q > textStart_ && UnitAt(traits_, q - u) == strip; q -= u)
                    ++n;
                if (n % 2) {
                    p = sep + sepUnits * u;
                    continue;
                }
            }
            // A skipped separator stays in the token and is not pushed, so only the separator that
            // ends the token is recorded.
            if (skip > 0) {
                --skip;
                p = sep + sepUnits * u;
                continue;
            }
            PushItem(sep, int(sepUnits * u));
            rec.pushed = true;
            rec.sepAt = size_t(sep - textStart_);
            if (sepUnits > 1) {
                // Keeps at most 15 bytes plus a terminator of a multi-unit separator.
                size_t n = size_t(sepUnits) < sizeof(multiSeparatorText_) ? size_t(sepUnits)
                                                                          : sizeof(multiSeparatorText_) - 1;
                std::memcpy(multiSeparatorText_, sep, n);
                multiSeparatorText_[n] = 0;
            }
            // Read before the next lines overwrite the separator's first unit with a terminator.
            lastSeparator_ = UnitAt(traits_, sep);
            position_ = sep + sepUnits * u;
            // Only the first unit is overwritten; position_ already lies past the whole separator,
            // so its remaining units are never read as part of the token.
            traits_->StoreChar(sep, 0);
            if (languageMode_) {
                // In language mode, the separators that follow (and blanks, when trimming) join
                // the same run, so a run of them counts as one separator. They follow sepAt
                // contiguously, so StepBack can copy the run back in one piece.
                for (;;) {
                    int more = 1;
                    int c = UnitAt(traits_, position_);
                    if (c == 0)
                        break;
                    bool swallow = IsSeparatorAt(position_, &more);
                    if (!swallow && trimTokens_ && (c == ' ' || c == '\t')) {
                        swallow = true;
                        more = 1;
                    }
                    if (swallow) {
                        AppendToTop(position_, int(more * u));
                        position_ += more * u;
                    } else {
                        break;
                    }
                }
            }
            break;
        }
        result = start;
        if (trimTokens_) {
            auto blank = [&](const char* q) {
                int c = UnitAt(traits_, q);
                return c == ' ' || c == '\t' || c == '\r' || c == '\n';
            };
            // For "  ab  ", result moves to 'a'. The loop below walks back from the last blank and
            // stops at 'b', so the terminator goes over the first blank after 'b'.
            while (blank(result))
                result += u;
            size_t len = traits_->Length(result);
            if (len) {
                char* last = result + (len - 1) * u;
                char* cut = last + u;
                while (last > result && blank(last))
                    cut = last, last -= u;
                // If no trailing blank was found, cut is already the terminator, and no cut is
                // recorded.
                if (UnitAt(traits_, cut) != 0) {
                    rec.cutAt = size_t(cut - textStart_);
                    rec.cutUnit = UnitAt(traits_, cut);
                    traits_->StoreChar(cut, 0);
                }
            }
        }
        // Exactly one record per token returned; the record pushes a run only when a separator was
        // found, which keeps StepBack's top run paired with the newest pushing record.
        records_.push_back(rec);
    }
    if (restore) {
        std::free(separators_);
        separators_ = savedSeps;
    }
    return result;
}

void CTTokenizer::StepBack()
{
    if (records_.empty())
        return;
    TokenRecord rec = records_.back();
    records_.pop_back();
    // The trimming cut is undone first, then the separator run is written back at sepAt from the
    // top of the stack and popped, and position_ returns to the untrimmed start.
    if (rec.cutAt != SIZE_MAX)
        traits_->StoreChar(textStart_ + rec.cutAt, rec.cutUnit);
    if (rec.pushed && itemCount_ > 0) {
        int len = itemLengths_[itemCount_ - 1];
        std::memcpy(textStart_ + rec.sepAt, stackStorage_ + stackUsed_ - len, size_t(len));
        PopItem(nullptr, 0);
    }
    position_ = textStart_ + rec.start;
}

void CTTokenizer::SetPosition(const void* p)
{
    const char* target = static_cast<const char*>(p);
    // Outside the text the next read would run off its end.
    if (!textStart_ || target < textStart_ || target > textEnd_)
        return;
    // Steps back until position_ is no longer past the target, so every terminator written after
    // the target is restored before the jump. For example, from after the third token to the start
    // of the second, this takes two steps back. A target ahead of position_ is reached without
    // undoing anything.
    while (!records_.empty() && position_ > target)
        StepBack();
    position_ = const_cast<char*>(target);
}

void CTTokenizer::MoveBack(int units)
{
    // A target before the text start is ignored by SetPosition, so the position stays where it
    // was.
    if (position_)
        SetPosition(position_ - long(units) * long(traits_->unitSize));
}

bool CTTokenizer::SeekTo(const void* p)
{
    SetPosition(p);
    // False when SetPosition ignored a target outside the text.
    return position_ == p;
}

void* CTTokenizer::NextQuoted(int* quoted)
{
    char* tok = static_cast<char*>(Next(nullptr, 0, false, 0));
    if (!tok)
        return nullptr;
    int q = UnitAt(traits_, tok);
    if (q != '"' && q != '\'')
        return tok;
    size_t quoteAt = records_.back().start; // where the token began, blanks before the mark included
    // Undoes the first read, restoring the separator that cut the quoted text short, and the new
    // read starts just after the opening mark.
    StepBack();
    position_ = tok + traits_->unitSize;
    char* savedSeps = separators_;
    // Nulled so that Next installs the one-mark set into an empty slot instead of freeing the
    // saved set; the copy it makes is freed below.
    separators_ = nullptr;
    const unsigned char* multi = multiSeparators_;
    const uint16_t* ranges = separatorRanges_;
    bool trim = trimTokens_, mode = languageMode_;
    // With ranges, multi-byte entries, trimming and language mode off, the only way to end the
    // token is the closing mark. For '"a b" c' with space as separator, the first read gives '"a';
    // stepping back and reading with only '"' gives "a b".
    multiSeparators_ = nullptr;
    separatorRanges_ = nullptr;
    trimTokens_ = false;
    languageMode_ = false;
    char16_t only[2] = {char16_t(q), 0};
    char onlyNarrow[2] = {char(q), 0};
    // temporary is false here because this method restores the full separator state itself
    // afterwards.
    char* result = static_cast<char*>(Next(wide_ ? static_cast<const void*>(only) : onlyNarrow, 0, false, 0));
    // Stepping back must return to where the token began, not to after the mark.
    if (result) {
        records_.back().start = quoteAt;
    } else { // a lone opening mark at the end: an empty quoted token
        records_.push_back(TokenRecord{quoteAt, size_t(position_ - textStart_), false, SIZE_MAX, 0});
        result = position_;
    }
    std::free(separators_);
    separators_ = savedSeps;
    multiSeparators_ = multi;
    separatorRanges_ = ranges;
    trimTokens_ = trim;
    languageMode_ = mode;
    int units = 1;
    // A separator right after the closing mark joins the mark's run and is passed over; in the
    // example above, the space before c is skipped.
    if (result && position_ && IsSeparatorAt(position_, &units)) {
        AppendToTop(position_, int(units * traits_->unitSize));
        position_ += units * traits_->unitSize;
    }
    if (quoted)
        *quoted = 1;
    else
        lastSeparator_ = q;
    return result;
}

void* CTTokenizer::NextWord(void* leading, int leadingSize, void* trailing, int trailingSize, bool noJoin,
                            const void** positionOut)
{
    const unsigned u = traits_->unitSize;
    size_t leadUsed = 0;
    // Appends n units, clipped so that a terminator always fits within size units. used counts
    // units already written, so several empty tokens can add up in the leading buffer.
    auto put = [&](void* buf, int size, size_t& used, const void* bytes, size_t n) {
        if (!buf || size == 0)
            return;
        size_t capUnits = size < 0 ? SIZE_MAX : size_t(size);
        size_t room = capUnits - 1 - used;
        if (n > room)
            n = room;
        std::memcpy(static_cast<char*>(buf) + used * u, bytes, n * u);
        used += n;
        std::memset(static_cast<char*>(buf) + used * u, 0, u);
    };
    if (leading && leadingSize != 0)
        std::memset(leading, 0, u);
    if (trailing && trailingSize != 0)
        std::memset(trailing, 0, u);
    // A hit on the terminator does not count, so unit 0 is never treated as a member.
    auto inSet = [&](const void* set, int c) {
        if (!set || c == 0)
            return false;
        const void* hit = traits_->FindChar(set, c);
        return hit && UnitAt(traits_, static_cast<const char*>(hit)) != 0;
    };
    auto isLangSep = [&](const char* p) {
        int c = UnitAt(traits_, p);
        int n = 1;
        // A multi-byte entry counts here only when it is longer than one unit.
        return inSet(languageSeparators_, c) || InRange(c) || (c && IsSeparatorAt(p, &n) && n > 1);
    };
    int skip = 0;             // separators the word runs over so far
    char* resumeAt = nullptr; // after the last of them: searching on from there keeps a long word linear
    for (;;) {
        char* tok = static_cast<char*>(Next(nullptr, 0, false, 0, resumeAt));
        if (!tok)
            return nullptr;
        const TokenRecord& rec = records_.back();
        int runBytes = rec.pushed && itemCount_ ? itemLengths_[itemCount_ - 1] : 0;
        bool oneUnit = rec.pushed && runBytes == int(u);
        int sep = oneUnit ? lastSeparator_ : 0;
        const char* after = position_;
        bool more = after && UnitAt(traits_, after) != 0;
        // An empty token means the text starts with separators, or that separators follow one
        // another outside language mode; its run is added to leading and the read goes on.
        if (UnitAt(traits_, tok) == 0 && skip == 0) {
            if (rec.pushed)
                put(leading, leadingSize, leadUsed, stackStorage_ + stackUsed_ - runBytes,
                    size_t(runBytes) / u);
            continue;
        }
        bool extend = false;
        // Joining is considered only after a single-unit separator with more text after it.
        if (oneUnit && more) {
            // The checks below stop at the token's end or earlier, never measuring a long joined word.
            if (!noJoin && inSet(languageJoiners_, sep) && !isLangSep(after))
                extend = true;
            if (!extend && sep == '\'' && !isLangSep(after))
                extend = true;
            // An all-digit token followed by a quote mark joins across it, for example 12" or 5'.
            if (!extend && (sep == '"' || sep == '\'')) {
                bool digits = UnitAt(traits_, tok) != 0;
                for (const char* q = tok; digits && UnitAt(traits_, q); q += u) {
                    int c = UnitAt(traits_, q);
                    digits = c >= '0' && c <= '9';
                }
                if (digits)
                    extend = true;
            }
            // k is the length of the token before its first full stop. Every unit in 'B'..'Y' (as
            // in "NBC"), or at most 3 units with none from "aeiouy" (as in "Dr"), joins across the
            // stop.
            if (!extend && sep == '.') {
                size_t k = 0;
                while (UnitAt(traits_, tok + k * u) != 0 && UnitAt(traits_, tok + k * u) != '.')
                    ++k;
                bool capitals = k > 0, vowel = false;
                for (size_t i = 0; i < k; ++i) {
                    int c = UnitAt(traits_, tok + i * u);
                    if (!(c >= 'B' && c <= 'Y'))
                        capitals = false;
                    if (c < 128 && c > 0 && std::strchr("aeiouy", c))
                        vowel = true;
                }
                if (capitals || (k <= 3 && !vowel)) {
                    extend = true;
                } else {
                    int first = UnitAt(traits_, tok);
                    // A capitalised token of up to 4 units also joins when at most 2 blanks follow
                    // the stop and at least 2 units come after them: "Jan. 15" joins, while "Jan.
                    // 5" does not.
                    if (k <= 4 && first >= 'A' && first <= 'Z') {
                        size_t blanks = 0;
                        const char* q = after;
                        for (;;) {
                            int c = UnitAt(traits_, q);
                            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                                ++blanks;
                                q += u;
                            } else {
                                break;
                            }
                        }
                        size_t rest = 0;
                        for (const char* r = q; UnitAt(traits_, r) && rest < 2; r += u)
                            ++rest;
                        if (blanks <= 2 && rest >= 2)
                            extend = true;
                    }
                }
            }
        }
        if (extend) {
            // Computed before StepBack, because rec refers to the record that StepBack pops.
            // Searching on from after the separator lets the next token run over it without
            // scanning the word again.
            resumeAt = textStart_ + rec.sepAt + u;
            StepBack();
            ++skip;
            continue;
        }
        // The run that ended the word is copied into trailing, while the run itself stays on the
        // stack.
        if (rec.pushed && runBytes) {
            size_t used = 0;
            put(trailing, trailingSize, used, stackStorage_ + stackUsed_ - runBytes, size_t(runBytes) / u);
        }
        if (positionOut)
            *positionOut = tok + consumedOffset_ * u;
        return tok;
    }
}
