#include "manager/dm/dmu_api.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/lang/langtable.h"
#include "manager/core/app.h"
#include "manager/core/encoding.h"
#include "manager/core/notify.h"
#include "manager/core/workfolder.h"
#include "manager/dm/dmu_slots.h"
#include "manager/text/charset.h"
#include "manager/text/enginecoding.h"
#include "manager/text/tagscan.h"
#include "manager/text/textfile.h"
#include "manager/text/urdu_spelling.h"
#include "platform/codepage.h"
#include "platform/codepage_bestfit.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace vyr::dm
{

namespace
{

std::string Lower(std::string s)
{
    for (auto& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string TrimBlanks(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::string RangeText(const CTStrRange& r)
{
    return r.begin && r.length ? std::string(r.begin, r.length) : std::string();
}

// The five predefined entities, so that text the export escaped reads back as it was.
std::string DecodeEntities(const std::string& s)
{
    if (s.find('&') == std::string::npos)
        return s;
    static const std::pair<const char*, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool done = false;
        for (auto& [name, c] : kEntities) {
            size_t n = std::strlen(name);
            if (s.compare(i, n, name) == 0) {
                out += c;
                i += n;
                done = true;
                break;
            }
        }
        if (!done)
            out += s[i++];
    }
    return out;
}

std::string Escape(std::string_view s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// "ur", "ur:pk", "urpk", "en-us" (target side) into a language word (number, sub-language).
bool ParseLanguagePart(const std::string& part, bool target, uint16_t& word)
{
    const kv::LanguageEntry* row = nullptr;
    uint16_t langid = kv::ParseLanguagePart(part, target, row);
    if (!row || !row->code)
        return false;
    word = langid;
    return true;
}

void ApplyPair(const std::string& value, DmuRequest& request)
{
    size_t dash = value.find('-');
    if (dash == std::string::npos)
        return;
    // A pair no system can serve is not the caller's pair either: the request is refused.
    uint16_t source, target;
    if (!ParseLanguagePart(value.substr(0, dash), false, source) ||
        !ParseLanguagePart(value.substr(dash + 1), true, target)) {
        request.unknownPair = true;
        return;
    }
    request.sourceLanguage = source;
    request.targetLanguage = target;
}

bool OverwriteValue(const std::string& raw)
{
    std::string v = Lower(TrimBlanks(raw));
    if (v == "true" || v == "yes" || (!v.empty() && v[0] == 'y'))
        return true;
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    return !v.empty() && end && *end == 0 && n != 0;
}

// False when the charset is not known. Bytes that are no text of the charset stop the conversion
// and are named in `bad` (where they are and what they are): a word is never taken with a
// character left out.
bool ConvertToUtf8(std::string_view bytes, const std::string& charset, std::string& out, std::string& bad)
{
    std::string from = kvtext::IconvCharsetName(charset);
    iconv_t cd = kvtext::OpenIconv("UTF-8", from.c_str());
    if (cd == (iconv_t)-1)
        return false;
    out.clear();
    bad.clear();
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buf[4096];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, sizeof buf - oLeft);
        if (r == size_t(-1) && errno != E2BIG) {
            if ((errno == EILSEQ || errno == EINVAL) && inLeft > 0) {
                const size_t at = size_t(in - bytes.data());
                size_t length = 1;
                if (kvtext::AreCharsetsCompatible(from.c_str(), "utf-8"))
                    length = plat::utf8::next(bytes, at).length;
                bad = "byte" + std::string(length == 1 ? " " : "s ") +
                      plat::utf8::hex_bytes(bytes.substr(at, length)) + " at offset " + std::to_string(at) +
                      " of the request " + (length == 1 ? "is" : "are") + " no " + charset + " text";
            }
            break;
        }
    }
    iconv_close(cd);
    return true;
}

} // namespace

int FindRequestCharset(std::string_view bytes, const std::string& fallback, std::string& charset)
{
    constexpr size_t kBlock = 1024;
    for (size_t pos = 0;; pos += kBlock) {
        if (pos >= bytes.size()) {
            if (fallback.empty())
                return kDmNoCharset;
            charset = fallback;
            return 0;
        }
        std::string_view block = bytes.substr(pos, kBlock);
        if (block.size() >= 2 && uint8_t(block[0]) == 0xFF && uint8_t(block[1]) == 0xFE) {
            charset = fallback.empty() ? "ucs-2-le" : fallback;
            return 0;
        }
        size_t lt = block.find('<');
        if (lt == std::string_view::npos || lt + 1 >= block.size() || block[lt + 1] != '?')
            continue;
        size_t gt = block.find('>', lt + 2);
        std::string decl;
        if (gt == std::string_view::npos) {
            // The declaration may run past the block: look at 1024 bytes from its '<'.
            std::string_view moved = bytes.substr(pos + lt, kBlock);
            size_t g = moved.find('>', 2);
            if (g == std::string_view::npos)
                return kDmDeclarationTooLong;
            decl.assign(moved.substr(0, g + 1));
        } else {
            decl.assign(block.substr(lt, gt - lt + 1));
        }
        CTStrRange tag(decl.c_str()), value;
        if (!kvtext::FindAttribute(tag, "encoding", value))
            return kDmBadMarkup;
        std::string name = RangeText(value);
        if (name.empty()) {
            if (fallback.empty())
                return kDmBadMarkup;
            continue;
        }
        charset = name;
        return 0;
    }
}

int ParseDmuRequestBytes(std::string_view bytes, DmuRequest& request, DmuSources& sources,
                         DmuTranslations& translations)
{
    std::string charset;
    if (int rc = FindRequestCharset(bytes, request.encoding, charset); rc != 0)
        return rc;
    std::string text, bad;
    if (!ConvertToUtf8(bytes, charset, text, bad) && !ConvertToUtf8(bytes, request.encoding, text, bad))
        return kDmNoCharset;
    if (!bad.empty()) {
        Notify(NoticeKind::error, "The request was refused: " + bad + ".");
        return kDmBadMarkup;
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    text = text.substr(0, text.find('\0')); // the scanner reads terminated text

    struct Element {
        std::string name, value;
    };
    std::vector<Element> stack;
    std::string collector;
    DmuSourceEntry current;
    bool haveSource = false;
    int pos = 0;
    auto appendToInner = [&](const std::string& t) {
        if (stack.empty())
            stack.push_back({".", {}});
        stack.back().value += t;
    };
    auto closeElement = [&](const std::string& name) -> int {
        appendToInner(collector);
        collector.clear();
        if (strcasecmp(stack.back().name.c_str(), name.c_str()) != 0)
            return kDmBadMarkup;
        Element e = std::move(stack.back());
        stack.pop_back();
        if (strcasecmp(e.name.c_str(), "trans") == 0) {
            if (haveSource) {
                std::string value = TrimBlanks(DecodeEntities(e.value));
                current.translations.push_back({pos, value});
                translations.emplace(value, nullptr);
            }
        } else if (strcasecmp(e.name.c_str(), "source") == 0 && haveSource) {
            current.text = TrimBlanks(DecodeEntities(e.value));
            auto it = sources.find(current.text);
            if (it == sources.end()) {
                sources.emplace(current.text, std::move(current));
            } else {
                for (auto& t : current.translations)
                    it->second.translations.push_back(std::move(t));
                // A source named without a part of speech names every one.
                unsigned& mask = it->second.posMask;
                mask = mask && current.posMask ? mask | current.posMask : 0;
            }
            current = DmuSourceEntry{};
            haveSource = false;
        }
        return 0;
    };

    // The converted text goes through the 8,192-byte reader in pieces of 1,024 bytes: a tag is
    // taken once it is whole in the buffer, and what was dealt with is dropped before the next piece.
    kvtext::CTBufferedReader reader(nullptr, long(kRequestReaderBytes));
    reader.autoAdvance = true;
    size_t fed = 0;
    CTStrRange tag;
    for (;;) {
        const char* at = reader.Current();
        if (!at)
            return kDmNoCharset; // no buffer to read into
        if (reader.NextTag(tag, nullptr) < 0) {
            if (fed == text.size())
                break; // the text after the last tag, and elements still open, carry nothing
            reader.Consume(at);
            long got = reader.Append(text.data() + fed, uint32_t(std::min<size_t>(1024, text.size() - fed)));
            if (got <= 0)
                return kDmBadMarkup; // a tag that, with the text before it, does not fit the reader
            fed += size_t(got);
            continue;
        }
        collector.append(at, size_t(tag.begin - at));
        if (tag.length >= 2 && tag.begin[1] == '!')
            continue; // comments, sections and declarations of a document type carry nothing
        char nameBuf[64];
        kvtext::GetTagName(tag, nameBuf, sizeof nameBuf);
        std::string name = nameBuf;
        if (!name.empty() && name[0] == '/') {
            if (stack.empty())
                stack.push_back({".", {}});
            if (int rc = closeElement(name.substr(1)); rc != 0)
                return rc;
            continue;
        }
        if (!collector.empty()) {
            appendToInner(collector);
            collector.clear();
        }
        stack.push_back({name, {}});
        kvtext::CTAttributePair attrs[32];
        int count = 32;
        kvtext::GetAttributes(tag, attrs, &count);
        if (strcasecmp(name.c_str(), "option") == 0) {
            for (int i = 0; i < count; ++i) {
                std::string an = Lower(RangeText(attrs[i].name)),
                            av = DecodeEntities(RangeText(attrs[i].value));
                if (an == "method") {
                    std::string m = Lower(av);
                    if (m == "import")
                        request.operation = kDmuImport;
                    else if (m == "export")
                        request.operation = kDmuExport;
                    else if (m == "enum")
                        request.operation = kDmuEnum;
                } else if (an == "pair") {
                    ApplyPair(av, request);
                } else if (an == "overwrite") {
                    request.overwrite = OverwriteValue(av);
                } else if (!an.empty()) {
                    request.options[an.substr(0, 31)] = av;
                }
            }
        } else if (strcasecmp(name.c_str(), "source") == 0) {
            current = DmuSourceEntry{};
            haveSource = true;
            for (int i = 0; i < count; ++i) {
                if (strcasecmp(RangeText(attrs[i].name).c_str(), "POS") != 0)
                    continue;
                std::string v = Lower(RangeText(attrs[i].value));
                if (!v.empty() && v[0] == 'a')
                    pos = v.size() > 2 && v[2] == 'v' ? 3 : 2;
                else if (!v.empty() && v[0] == 'v')
                    pos = 1;
                else
                    pos = 0;
                current.posMask = 1u << pos;
            }
        }
        // "<x/>" and "<?x?>" close at once.
        const char* p = tag.begin + tag.length - 2;
        while (p > tag.begin && (*p == ' ' || *p == '\t'))
            --p;
        if (p > tag.begin && (*p == '/' || *p == '?')) {
            std::string saved = std::move(collector);
            collector.clear();
            if (int rc = closeElement(name); rc != 0)
                return rc;
            collector = std::move(saved);
        }
    }
    return 0;
}

int ParseDmuRequest(const std::string& path, DmuRequest& request, DmuSources& sources,
                    DmuTranslations& translations)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return kDmNoRequestFile;
    std::string bytes(kMaxRequestBytes + 1, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    if (bytes.size() > kMaxRequestBytes)
        return kDmBadMarkup;
    return ParseDmuRequestBytes(bytes, request, sources, translations);
}

void GetPairCodePages(uint32_t pairId, unsigned& source, unsigned& target)
{
    source = target = 0;
    const EncodingRow* row = FindEncodingRow(pairId);
    if (!row)
        return;
    source = kvtext::CodePageFromName(row->engineCharset);
    target = row->targetCharset ? kvtext::CodePageFromName(row->targetCharset) : source;
}

namespace
{

// Text the notation can hold: no quote (strings have no escapes), no line end, no NUL.
bool Representable(const std::string& s)
{
    return !s.empty() && s.find_first_of(std::string("\"\r\n\0", 4)) == std::string::npos;
}

// UTF-8 -> the page -> the dictionary's bytes; false when the page cannot hold the text. Urdu
// letters windows-1256 lacks are written as the dictionary's writers type them (ی as ي, ۔ as .),
// so a maintained word gets the key the dictionary's own entries have.
bool DictionaryKey(const std::string& utf8, unsigned cp, const std::string& letters, std::string& out)
{
    std::u16string wide = plat::utf8_to_utf16(utf8);
    plat::apply_best_fit(cp, wide);
    std::string narrow;
    bool lossy = false;
    if (!plat::from_utf16(cp, wide, narrow, nullptr, &lossy) || lossy)
        return false;
    std::vector<char> mapped(narrow.size() + 1);
    kvtext::MapStringThroughTable(narrow.c_str(), mapped.data(), mapped.size(), letters.c_str());
    out = mapped.data();
    return out.size() == narrow.size() && Representable(out);
}

std::string FromDictionary(const std::string& bytes, unsigned cp, const std::string& letters)
{
    std::vector<char> mapped(bytes.size() + 1);
    kvtext::MapStringThroughTableReverse(bytes.c_str(), mapped.data(), mapped.size(), letters.c_str());
    return plat::utf16_to_utf8(plat::to_utf16(cp, std::string_view(mapped.data())));
}

// A '[' sense labelled p + 1, shown, holding the marker and the given path with an empty form.
std::unique_ptr<DmuGroup> DefaultSense(int p, const std::string& marker, const char* formPath)
{
    auto g = std::make_unique<DmuGroup>('[');
    g->label = std::make_unique<DmuAtom>(p + 1);
    g->showLabel = 1;
    if (auto* form = AsGroup(MakePath(g.get(), formPath), '['); form && !form->FindFeature("FORM", nullptr)) {
        auto f = std::make_unique<DmuFeature>("FORM");
        f->value = std::make_unique<DmuAtom>("", '"');
        form->Add(std::move(f));
    }
    if (!marker.empty())
        g->AddMarker(marker);
    return g;
}

DmuNode* AddSense(DmuRecord& record, DmuNodePtr sense, int p)
{
    if (auto* g = AsGroup(sense.get())) {
        g->SetLabel(std::to_string(p + 1));
        g->showLabel = 1;
    }
    DmuNode* raw = sense.get();
    auto* body = AsGroup(record.body.get(), '{');
    if (!body || body->Add(std::move(sense)) != 0)
        return nullptr;
    return raw;
}

// A quoted FORM atom in the '[' group: templates read back without one, as an empty form prints
// nothing.
DmuAtom* EnsureForm(DmuNode* group)
{
    auto* g = AsGroup(group, '[');
    if (!g)
        return nullptr;
    auto* f = static_cast<DmuFeature*>(MakePath(g, " FORM "));
    if (!f || f->kind != kDmuFeature)
        return nullptr;
    if (!f->value || f->value->kind != kDmuAtom)
        f->value = std::make_unique<DmuAtom>("", '"');
    return static_cast<DmuAtom*>(f->value.get());
}

void SetFormAt(DmuNode* sense, const std::string& text)
{
    if (DmuAtom* a = EnsureForm(MakePath(sense, " FS [ ")))
        a->text = text;
}

// Every word of a transfer sense has a form to set; a sense without words gets one.
void EnsureWordForms(DmuNode* sense)
{
    DmuGroup* words = GetWordGroup(sense, true);
    if (!words)
        return;
    if (words->children.empty()) {
        auto item = std::make_unique<DmuGroup>('[');
        item->label = std::make_unique<DmuAtom>(0);
        words->Add(std::move(item));
    }
    for (auto& item : words->children)
        EnsureForm(item.get());
}

std::unique_ptr<DmuRecord> NewRecord(char lang, char type, const std::string& key)
{
    auto r = std::make_unique<DmuRecord>(lang, type, key);
    r->body = std::make_unique<DmuGroup>('{');
    return r;
}

struct Call {
    CVyrApp& app;
    DmuSlot& slot;
    const SystemRecord& system;
    DmuRequest& request;
    std::string workDir;
    unsigned sourceCp = 0, targetCp = 0;
    char s = 0, t = 0;
    bool inUse = false;  // the tool found another program writing the dictionary
    int toolFailure = 0; // the tool's result that says why a step failed (kDmTool*)
    int toolCause = 0;   // the errno the tool left for its last failure
};

std::string UnfoundLine(const DmuSourceEntry& src)
{
    return "<source>" + Escape(src.shown.empty() ? src.text : src.shown) +
           "<error>Unfound</error></source>\r\n";
}

// False when the dictionary holds no entry for the source (nothing is added to the answer).
bool ExportSource(Call& c, DmuSourceEntry& src, std::string& answer)
{
    DmuClient& client = *c.slot.client;
    DmuRecordList list = ExtractEntry(client, kLevelUser, c.system.letters.c_str(), src.dictKey, c.workDir);
    std::string text = Escape(src.shown.empty() ? src.text : src.shown);
    if (list.empty())
        return false;
    DmuRecordPtr word, transfer;
    SplitRecords(std::move(list), &transfer, &word);
    std::vector<int> passes;
    if (!src.translations.empty())
        for (auto& tr : src.translations)
            passes.push_back(tr.pos);
    else
        passes = {0, 1, 2, 3};
    bool answered = false;
    for (int p : passes) {
        std::string head = "<source POS=\"" + std::string(kPosNames[p]) + "\">" + text;
        if (!client.FindSense(word.get(), c.slot.sourceMarker[p], MakePosKey(c.s))) {
            // A longer form looked for on the off chance is another word when it lacks the part of
            // speech that made it: nothing of it is the stem's.
            if (!src.translations.empty() && !src.quiet)
                answer += head + "<error>Source POS missing!</error></source>\r\n";
            continue;
        }
        answered = true;
        DmuNode* sense = client.FindSense(transfer.get(), c.slot.transferMarker[p], MakePosKey(c.s, c.t));
        DmuGroup* words = sense ? GetWordGroup(sense, false) : nullptr;
        if (!words) {
            answer += head + "<error>Source to Target POS missing!</error></source>\r\n";
            continue;
        }
        std::string lines = head + "\r\n";
        for (auto& item : words->children) {
            DmuNode* form = FindPath(item.get(), " FORM &v ");
            if (form && form->kind == kDmuAtom)
                lines +=
                    "<trans>" +
                    Escape(FromDictionary(static_cast<DmuAtom*>(form)->text, c.targetCp, c.system.letters)) +
                    "</trans>\r\n";
        }
        answer += lines + "</source>\r\n";
    }
    return answered || !src.quiet;
}

// The word record and transfer record of a key at the user level, gone.
bool DeleteWord(Call& c, const std::string& dictKey)
{
    std::string keys[2] = {std::string{c.s, 'W', '_'} + dictKey, std::string{c.s, c.t, '_'} + dictKey};
    const char* ptrs[2] = {keys[0].c_str(), keys[1].c_str()};
    unsigned char status[2] = {1, 1};
    // A word not there is deleted already; a dictionary that cannot be written is a failure.
    errno = 0;
    int rc = DmTool().delkeys(c.slot.client->dictPath.c_str(), kLevelUser, ptrs, 2, status);
    if (rc != 0)
        c.toolCause = errno;
    c.inUse = c.inUse || rc == kDmToolInUse;
    if (rc == kDmToolInterrupted || rc == kDmToolNoRoom || rc == kDmToolUnfinished)
        c.toolFailure = rc;
    return rc == 0;
}

// The word's records as entry text for the compilation, the word record first.
void AppendEntries(std::string& compileText, DmuRecord* word, DmuRecord* transfer)
{
    DmuPrintContext ctx{0, &compileText};
    for (DmuRecord* r : {word, transfer})
        if (r) {
            r->Print(ctx);
            compileText += '\n';
        }
}

// A sense that an import by a stem wrote into its longer form (a verb's infinitive) carries the stem
// as this feature: the longer form may be a word the user imports as well (a noun that ends like an
// infinitive), and a deletion or replacement of that word leaves the stem's senses alone. The
// engine never sees it: its records come from the senses' forms.
constexpr const char* kStemFeature = "STEM";

DmuNode* StemMark(DmuNode* sense, DmuNodeIterator* at = nullptr)
{
    auto* g = AsGroup(sense, '[');
    return g ? g->FindFeature(kStemFeature, at) : nullptr;
}

void SetStemMark(DmuNode* sense, const std::string& stemKey)
{
    auto* g = AsGroup(sense, '[');
    if (!g || StemMark(sense))
        return;
    auto f = std::make_unique<DmuFeature>(kStemFeature);
    f->value = std::make_unique<DmuAtom>(stemKey.empty() ? "1" : stemKey, '"');
    g->Add(std::move(f));
}

// An import by the word itself makes the sense the word's own.
void ClearStemMark(DmuNode* sense)
{
    DmuNodeIterator at;
    if (StemMark(sense, &at))
        static_cast<DmuGroup*>(sense)->Remove(at);
}

// The part of speech of a sense (its first marker the section lists), -1 for none.
int SensePos(const Call& c, DmuNode* sense, bool transferRecord)
{
    const std::string section = transferRecord ? MakePosKey(c.s, c.t) : MakePosKey(c.s);
    const std::string* markers = transferRecord ? c.slot.transferMarker : c.slot.sourceMarker;
    std::string first;
    if (FindSenseMarker(sense, c.slot.client->sections, section, &first, nullptr, nullptr) != 0)
        return -1;
    for (int p = 0; p < 4; ++p)
        if (!markers[p].empty() && markers[p] == first)
            return p;
    return -1;
}

bool EmptyBody(DmuRecord* record)
{
    auto* body = record ? AsGroup(record->body.get(), '{') : nullptr;
    return !record || (body && body->children.empty());
}

// What a deletion or a replacement (an import with overwrite) takes from a word's records: every
// sense of the parts of speech it names (`names`); with `own` (the word's own key, no part of
// speech named) every sense but those an import by a stem wrote; of `byStemOnly` (parts of speech
// a stem's deletion reaches) the senses an import by the stem wrote. Nothing an import of another
// word wrote goes. True when a sense was taken.
bool DropSenses(const Call& c, DmuRecord* word, DmuRecord* transfer, unsigned names, bool own,
                unsigned byStemOnly)
{
    bool byStem[4] = {};
    if (auto* body = word ? AsGroup(word->body.get(), '{') : nullptr)
        for (auto& sense : body->children)
            if (int p = SensePos(c, sense.get(), false); p >= 0 && StemMark(sense.get()))
                byStem[p] = true;
    bool removed = false;
    auto drop = [&](DmuRecord* record, bool transferRecord) {
        auto* body = record ? AsGroup(record->body.get(), '{') : nullptr;
        if (!body)
            return;
        size_t before = body->children.size();
        std::erase_if(body->children, [&](const DmuNodePtr& sense) {
            int p = SensePos(c, sense.get(), transferRecord);
            if (p < 0)
                return own;
            return (names >> p & 1) || (own && !byStem[p]) || ((byStemOnly >> p & 1) && byStem[p]);
        });
        removed = removed || body->children.size() != before;
    };
    drop(word, false);
    drop(transfer, true);
    return removed;
}

// False when the source could not be taken (text the dictionary cannot hold).
bool ImportSource(Call& c, DmuSourceEntry& src, DmuTranslations& translations, std::string& compileText)
{
    DmuClient& client = *c.slot.client;
    DmuRecordPtr word, transfer;
    DmuRecordList list = ExtractEntry(client, kLevelUser, c.system.letters.c_str(), src.dictKey, c.workDir);
    const bool had = !list.empty();
    if (had)
        SplitRecords(std::move(list), &transfer, &word);
    if (c.request.overwrite) {
        // A deletion names its own word (other `quiet` entries are longer forms its stem reaches) and the
        // parts of speech given; a replacement the parts of speech of its translations.
        unsigned names = src.stemNamed;
        bool own = false;
        if (src.translations.empty() && (!src.quiet || src.asTyped)) {
            own = !src.posMask;
            names |= src.posMask;
        }
        for (auto& tr : src.translations) {
            names |= 1u << tr.pos;
            own = own || !tr.byStem;
        }
        bool removed = DropSenses(c, word.get(), transfer.get(), names, own, src.stemMask);
        if (src.translations.empty()) {
            // A word not there is deleted already.
            if (!had)
                return src.quiet || DeleteWord(c, src.dictKey);
            if (!removed)
                return true;
            if (EmptyBody(word.get()) && EmptyBody(transfer.get()))
                return DeleteWord(c, src.dictKey);
            AppendEntries(compileText, word.get(), transfer.get());
            return true;
        }
    }
    std::string stemKey;
    if (!src.shown.empty())
        DictionaryKey(src.shown, c.sourceCp, c.system.letters, stemKey);
    bool ok = true;
    // A record the dictionary lacks is made; one that is there keeps its senses.
    if (!src.translations.empty()) {
        if (!word)
            word = NewRecord(c.s, 'W', src.dictKey);
        if (!transfer)
            transfer = NewRecord(c.s, c.t, src.dictKey);
    }
    for (auto& tr : src.translations) {
        int p = tr.pos;
        auto& target = translations[tr.text];
        if (!target) {
            auto list = std::make_unique<DmuTargetList>();
            if (!DictionaryKey(tr.text, c.targetCp, c.system.letters, list->dictKey)) {
                ok = false;
                translations.erase(tr.text);
                continue;
            }
            list->records.push_back(NewRecord(c.t, 'W', list->dictKey));
            target = std::move(list);
        }
        DmuRecord& r = *target->records[0];

        if (DmuNode* sense = client.FindSense(word.get(), c.slot.sourceMarker[p], MakePosKey(c.s))) {
            if (!tr.byStem)
                ClearStemMark(sense);
        } else {
            DmuNodePtr made = c.slot.sourceSense[p] ? c.slot.sourceSense[p]->Clone()
                                                    : DefaultSense(p, c.slot.sourceMarker[p], " FS [ ");
            sense = AddSense(*word, std::move(made), p);
            SetFormAt(sense, src.dictKey);
            if (tr.byStem)
                SetStemMark(sense, stemKey);
        }
        DmuNode* tsense = client.FindSense(transfer.get(), c.slot.transferMarker[p], MakePosKey(c.s, c.t));
        if (!tsense) {
            DmuNodePtr sense = c.slot.transferSense[p]
                                   ? c.slot.transferSense[p]->Clone()
                                   : DefaultSense(p, c.slot.transferMarker[p], " WORT { [ ");
            tsense = AddSense(*transfer, std::move(sense), p);
            EnsureWordForms(tsense);
        }
        client.SetFormOfAllSenses(tsense, target->dictKey, GetQuoteMark(c.system, true));
        if (!client.FindSense(&r, c.slot.targetMarker[p], MakePosKey(c.t))) {
            DmuNodePtr sense = c.slot.targetSense[p] ? c.slot.targetSense[p]->Clone()
                                                     : DefaultSense(p, c.slot.targetMarker[p], " FS [ ");
            SetFormAt(AddSense(r, std::move(sense), p), target->dictKey);
        }
    }
    if (word || transfer) {
        AppendEntries(compileText, word.get(), transfer.get());
    } else {
        ok = DeleteWord(c, src.dictKey) && ok;
    }
    return ok;
}

// Parts of speech whose words the dictionary keys by a longer form: the system's information file
// gives the form's ending per part of speech (section "<source letter>-KEY", lines "V|<ending>";
// Urdu verbs are keyed by their infinitive). A request naming a verb by its stem gets the
// infinitive's key, so the engine's analysis of an inflected form finds it.
// The translation road hands the engine Urdu in the spelling the pair's dictionary holds
// (urdu_spelling.h): an Urdu word is imported, exported and deleted in that spelling, so that a word
// the user typed as ٹمٹمك is found in text written ٹمٹمك or ٹمٹمک.
constexpr uint16_t kUrdu = 32; // the language number of Urdu

DmuSources UrduSpelt(DmuSources sources)
{
    DmuSources spelt, asTyped;
    for (auto& [text, src] : sources) {
        std::string word = text;
        kvtext::StandardUrduWordSpelling(word);
        if (word != text && src.translations.empty()) {
            // An export or a deletion also reaches a word an import kept as typed before, and says
            // nothing of it when there is none.
            DmuSourceEntry old;
            old.text = text;
            old.quiet = old.asTyped = true;
            old.posMask = src.posMask;
            asTyped.emplace(text, std::move(old));
        }
        auto it = spelt.find(word);
        if (it == spelt.end()) {
            src.text = word;
            spelt.emplace(word, std::move(src));
            continue;
        }
        // Two spellings of one word: one source, as the request named the word twice.
        for (auto& t : src.translations)
            it->second.translations.push_back(std::move(t));
        unsigned& mask = it->second.posMask;
        mask = mask && src.posMask ? mask | src.posMask : 0;
    }
    for (auto& [text, old] : asTyped)
        spelt.try_emplace(text, std::move(old));
    return spelt;
}

DmuSources KeyedSources(DmuClient& client, char s, DmuSources sources, bool exporting)
{
    const std::string section = std::string(1, s) + "-KEY";
    DmuSources keyed;
    for (auto& [text, src] : sources) {
        if (src.translations.empty()) {
            // An export of every part of speech looks for the longer forms too, one pass each; a
            // deletion takes from them what an import by the shorter form wrote, of the parts of
            // speech it names.
            for (int p = 0; p < 4; ++p) {
                std::string ending;
                if (FindInfoLine(client.sections, section, kPosNames[p], 0, nullptr, &ending, nullptr) != 0 ||
                    ending.empty() || text.ends_with(ending))
                    continue;
                if (exporting) {
                    DmuSourceEntry& e = keyed[text + ending];
                    e.text = text + ending;
                    e.shown = text;
                    e.quiet = true;
                    e.translations.push_back({p, {}});
                } else if (!src.posMask || (src.posMask >> p & 1)) {
                    DmuSourceEntry& e = keyed[text + ending];
                    if (e.text.empty()) {
                        e.text = text + ending;
                        e.shown = text;
                        e.quiet = true;
                    }
                    (src.posMask ? e.stemNamed : e.stemMask) |= 1u << p;
                }
            }
            // The request's own word; what a shorter form's deletion takes from it stays asked for.
            DmuSourceEntry& own = keyed[text];
            unsigned stemMask = own.stemMask, stemNamed = own.stemNamed;
            own = std::move(src);
            own.stemMask |= stemMask;
            own.stemNamed |= stemNamed;
            continue;
        }
        for (auto& tr : src.translations) {
            std::string ending, key = text;
            if (FindInfoLine(client.sections, section, kPosNames[tr.pos], 0, nullptr, &ending, nullptr) ==
                    0 &&
                !ending.empty() && !(key.size() >= ending.size() && key.ends_with(ending)))
                key += ending;
            DmuSourceEntry& e = keyed[key];
            e.text = key;
            if (key != text)
                e.shown = text;
            tr.byStem = key != text;
            e.translations.push_back(std::move(tr));
        }
    }
    return keyed;
}

// How long a request waits for another process's import into the same dictionary.
constexpr auto kWriterWait = std::chrono::seconds(60);

// The dictionary's folder held by one importing process at a time, readers sharing it between
// imports (a lock on the folder itself, which needs no write access there); released when the
// object goes.
class DictionaryTurn
{
  public:
    ~DictionaryTurn()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // False when another process still writes after kWriterWait, or a stop came meanwhile.
    bool Take(const std::string& dictPath, bool write)
    {
        size_t slash = dictPath.rfind('/');
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : dictPath.substr(0, slash);
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0)
            return true; // the compile says why the dictionary cannot be reached
        auto until = std::chrono::steady_clock::now() + kWriterWait;
        while (::flock(fd_, (write ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            if (plat::stop_pending())
                return interrupted = true, false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    bool interrupted = false;

  private:
    int fd_ = -1;
};

int FinishImport(Call& c, DmuTranslations& translations, std::string& compileText)
{
    bool hasRecords = !compileText.empty();
    for (auto& [text, list] : translations) {
        hasRecords = hasRecords || list;
        std::string comment = text;
        for (auto& ch : comment)
            if (ch == '\n' || ch == '\r')
                ch = ' ';
        compileText += "`\"" + comment + "\"\n";
        if (list)
            compileText += PrintRecords(list->records);
    }
    if (!hasRecords)
        return kDmOk; // nothing to compile
    std::string path = c.workDir + "/vyrdmcXXXXXX";
    int fd = ::mkstemp(path.data());
    if (fd < 0)
        return kDmNoCompileFile;
    bool written = ::write(fd, compileText.data(), compileText.size()) == ssize_t(compileText.size());
    ::close(fd);
    if (!written)
        return kDmNoCompileFile;
    errno = 0;
    int compiled = DmTool().compile(c.slot.client->dictPath.c_str(), path.c_str(), kLevelUser);
    if (compiled != 0)
        c.toolCause = errno;
    std::remove(path.c_str());
    std::string log = path + ".out", converted = log + ".cp";
    kvtext::EngineCodingSystem coding;
    coding.letters = c.system.letters;
    coding.targetDir = c.system.targetDir;
    int rc = kvtext::ExportFileAsRtf(log.c_str(), converted.c_str(), 0, coding,
                                     c.request.targetLanguage & 0xFF, unsigned(c.app.osVersion));
    bool ok = CheckCompileLog(rc == kvtext::kCodingOk ? converted : log);
    std::remove(log.c_str());
    std::remove(converted.c_str());
    if (!ok && compiled == kDmToolInUse)
        return kDmInUse;
    if (!ok && (compiled == kDmToolInterrupted || compiled == kDmToolNoRoom || compiled == kDmToolUnfinished))
        c.toolFailure = compiled;
    return ok ? kDmOk : kDmCompileFailed;
}

} // namespace

int RunDmRequest(CVyrApp& app, DmRecord& record)
{
    DmuRequest request;
    request.targetLanguage = record.targetLanguage;
    request.sourceLanguage = record.sourceLanguage;
    request.encoding = record.inputEncoding;
    DmuSources sources;
    DmuTranslations translations;
    if (int rc = ParseDmuRequest(record.inputPath, request, sources, translations); rc != 0)
        return rc;
    uint32_t pairId = uint32_t(request.sourceLanguage) << 16 | request.targetLanguage;
    int index = request.unknownPair ? -1 : app.LookupSystem(pairId, false);
    if (index < 0)
        return kDmNoSystem;
    DmuSlot* slot = LoadDmTool(app, index);
    if (!slot)
        return DmToolLoaded() ? kDmNoSlot : kDmNoSystem;
    struct Release {
        DmuSlot* s;
        ~Release() { ReleaseDmuSlot(s); }
    } release{slot};
    if (!slot->client)
        return kDmNoSlot;
    const SystemRecord& system = app.systems[size_t(index)];
    if (system.letters.size() < 2)
        return kDmNoSystem;

    if (record.outputEncoding.empty()) {
        record.outputEncoding = "ucs-2-le";
        record.outputEncodingSet = true;
    }
    // The answer replaces the file at the output path only when it was written whole: a request
    // refused or a disk that fills leaves an earlier answer as it was.
    plat::ReplacementFile answerFile;
    std::unique_ptr<kvtext::CTTextFile> answer;
    if (request.operation != kDmuImport) {
        if (record.outputPath.empty() || !answerFile.open(record.outputPath))
            return kDmNoAnswerFile;
        answer = std::make_unique<kvtext::CTTextFile>(nullptr, 0, nullptr, nullptr);
        answer->AttachHandle(::fileno(answerFile.stream()), kvtext::kTextWrite, "utf-8",
                             record.outputEncoding.c_str());
        if (!answer->IsOpen() || answer->GetStatus() != kvtext::kTextOk)
            return kDmNoAnswerFile;
        answer->WriteBom();
    }
    auto finishAnswer = [&](int result) -> int {
        answer->Flush();
        bool written = answer->GetStatus() == kvtext::kTextOk;
        answer->Close();
        if (result != kDmOk)
            return result;
        return written && answerFile.commit() ? kDmOk : kDmNoAnswerFile;
    };
    Call c{app, *slot, system, request, {}, 0, 0, system.letters[0], system.letters[1]};
    GetPairCodePages(pairId, c.sourceCp, c.targetCp);
    if (request.operation == kDmuEnum) {
        if (!sources.empty()) {
            const char line[] = "<error>key not found</error>\r\n";
            answer->Write(line, sizeof line - 1);
        }
        return finishAnswer(kDmOk);
    }

    CTLock& lock = DictionaryMaintenanceLock();
    if (!lock.Lock())
        return kDmNotReady;
    struct Unlock {
        CTLock& l;
        ~Unlock() { l.Unlock(); }
    } unlock{lock};
    WorkFolder work(app.tempFolder);
    if (!work.ok())
        return request.operation == kDmuImport ? kDmNoCompileFile : kDmNoAnswerFile;
    c.workDir = work.path();
    // An import in another process at the same time would fail this request or be failed by it.
    DictionaryTurn turn;
    if (!turn.Take(slot->client->dictPath, request.operation == kDmuImport))
        return turn.interrupted ? kDmInterrupted : kDmInUse;

    int result = kDmOk;
    std::string compileText, answerText;
    // An export by a stem is answered by its longer form when that is found: the stem's own miss
    // is then no failure. Misses wait in `unfound` until every form has been looked for.
    struct Miss {
        std::string stem, line;
        size_t at; // where the line goes in the answer
    };
    std::vector<Miss> unfound;
    std::set<std::string> answeredStems;
    if ((request.sourceLanguage & 0xFF) == kUrdu)
        sources = UrduSpelt(std::move(sources));
    sources = KeyedSources(*slot->client, c.s, std::move(sources), request.operation != kDmuImport);
    if (request.operation == kDmuImport) {
        // A part of speech the information file leaves unmarked on the word's side or the
        // transfer's would have its senses written where no export or translation looks, and the
        // import would say it succeeded: the file is damaged.
        for (auto& [text, src] : sources) {
            unsigned asked = src.posMask;
            for (auto& tr : src.translations)
                asked |= 1u << tr.pos;
            for (int p = 0; p < 4; ++p) {
                if (!(asked >> p & 1))
                    continue;
                const bool source = slot->sourceMarker[p].empty();
                if (!source && !slot->transferMarker[p].empty())
                    continue;
                Notify(NoticeKind::warning,
                       "The Dictionary-Maintentance information file " + app.installFolder + "/Sefwick" +
                           system.letters + ".ini marks no " + kPosNames[p] + " in section " +
                           (source ? MakePosKey(c.s) : MakePosKey(c.s, c.t)) + ": it is damaged.");
                return kDmNoSlot;
            }
        }
        // An import is taken whole or refused whole: a word the dictionary cannot hold leaves
        // no records behind, not even the empty ones of its source.
        for (auto& [text, src] : sources) {
            std::string key;
            if (!DictionaryKey(src.text, c.sourceCp, system.letters, key))
                return kDmCompileFailed;
            for (auto& tr : src.translations)
                if (!DictionaryKey(tr.text, c.targetCp, system.letters, key))
                    return kDmCompileFailed;
        }
    }
    for (auto& [text, src] : sources) {
        bool keyOk = DictionaryKey(src.text, c.sourceCp, system.letters, src.dictKey);
        if (request.operation == kDmuImport) {
            if (!keyOk || !ImportSource(c, src, translations, compileText))
                result = kDmCompileFailed;
        } else if (keyOk && ExportSource(c, src, answerText)) {
            if (src.quiet)
                answeredStems.insert(src.shown);
        } else if (!src.quiet) {
            unfound.push_back({src.text, UnfoundLine(src), answerText.size()});
        }
    }
    if (request.operation == kDmuImport) {
        int rc = FinishImport(c, translations, compileText);
        record.cause = c.toolCause;
        // A stop or a full disk, not the words, is why nothing was imported.
        if (c.toolFailure == kDmToolInterrupted)
            return kDmInterrupted;
        if (c.toolFailure == kDmToolNoRoom)
            return kDmNoRoom;
        if (c.toolFailure == kDmToolUnfinished)
            return kDmUnfinished;
        return rc != kDmOk ? rc : c.inUse ? kDmInUse : result;
    }
    for (auto it = unfound.rbegin(); it != unfound.rend(); ++it)
        if (!answeredStems.count(it->stem))
            answerText.insert(it->at, it->line);
    if (!answerText.empty() && answer->Write(answerText.data(), uint32_t(answerText.size())) < 0)
        result = kDmNoAnswerFile;
    return finishAnswer(result);
}

} // namespace vyr::dm
