/*
 * Builds and reads the XML pieces of a translation reply: sentence spans, word correspondences and
 * alternatives. Each writes its elements through Element and reads them back with the xml helpers.
 * ExtractReplyTranslation walks a reply's Sentence elements from a caller-held position and joins
 * each translation with its surrounding whitespace. When the reply's Encrypt flag calls for it,
 * each translation first goes through UnscrambleText, the inverse of ScrambleText, and the caller
 * carries that decision between calls in scrambleState. Replies without sentences fall back to the
 * raw remaining text or, for a server error line, to a localized problem message.
 */
#include "server/engine/reply.h"

#include <cstdio>

#include "server/engine/options.h"
#include "server/support/text.h"
#include "server/support/uilang.h"
#include "server/support/xml.h"

namespace telvane
{
namespace
{
// Scramble parameters: a prime for the check unit, an offset for every unit, and the passes.
constexpr uint32_t kCheckPrime = 65521;
constexpr char16_t kOffset = 0x2F1B;
constexpr int kPasses = 3;

// Columns as UiTextColumn numbers them.
constexpr const char* kServerProblem[8] = {
    "Problem with translation server named '<1>'",  "问题与翻译服务器命名'<1>'",
    "Probleem met vertaalserver met de naam '<1>'", "Problème avec le serveur de traduction nommé '<1>'",
    "Problem mit Übersetzungsserver '<1>'",         "Errore server di traduzione '<1>'",
    "Problema com o servidor de tradução \"<1>\"",  "Problema con el servidor de traducción llamado '<1>'",
};

std::u16string Element(std::u16string_view name, std::u16string_view value)
{
    return MakeXmlElement(name, value, u"");
}

int32_t IntElement(std::u16string_view text, std::u16string_view name)
{
    return WideToInt(GetXmlElement(text, name));
}

// Every "name" element of `text` from the start, empty ones included, until none is left.
template <typename F> void EachElement(std::u16string_view text, std::u16string_view name, F f)
{
    int32_t p = 0;
    for (;;) {
        std::u16string e = ExtractXmlElement(text, name, p);
        // The loop ends only when p comes back as -1; an empty element's content is still passed
        // to f.
        if (p == -1)
            break;
        f(e);
    }
}

void SwapPairs(std::u16string& t)
{
    size_t n = t.size();
    // Only pairs that start in the first half are swapped: six units give 0↔1 and 2↔3, leaving 4
    // and 5. The swaps are disjoint, so a second call undoes the first.
    for (size_t i = 0; i + 1 < n && i < n / 2; i += 2)
        std::swap(t[i], t[i + 1]);
}

void SwapHalves(std::u16string& t)
{
    // Units i and i+h+1 trade places for each i below h, so five units give 0↔3 and 1↔4 and the
    // middle unit stays. Both callers pass a non-empty string.
    size_t h = (t.size() - 1) / 2;
    for (size_t i = 0; i < h; ++i)
        std::swap(t[i], t[i + h + 1]);
}
} // namespace

std::u16string TextSpan::WriteSentence() const
{
    return Element(u"Sentence",
                   Element(u"OrigStartWS", IntToWide(OrigStartWS)) + Element(u"Start", IntToWide(Start)) +
                       Element(u"Length", IntToWide(Length)) + Element(u"OrigEndWS", IntToWide(OrigEndWS)));
}

std::u16string TextSpan::FormatWord() const
{
    // Gives four decimal numbers separated by single spaces, for example {0, 3, 5, 1} gives "0 3 5
    // 1", the form ParseWord reads.
    return IntToWide(OrigStartWS) + u" " + IntToWide(Start) + u" " + IntToWide(Length) + u" " +
           IntToWide(OrigEndWS);
}

TextSpan TextSpan::ParseWord(std::u16string_view text)
{
    int32_t values[4] = {0, 0, 0, 0};
    std::string narrow = WideToNarrow(text, 65001);
    // Fields sscanf cannot read keep 0, so "7 2" parses as {7, 2, 0, 0}.
    std::sscanf(narrow.c_str(), "%d %d %d %d", &values[0], &values[1], &values[2], &values[3]);
    return TextSpan{values[0], values[1], values[2], values[3]};
}

std::u16string WordCorrespondence::WriteXml() const
{
    // No Shared entries means no element at all, even when word spans exist.
    if (Shared.empty())
        return u"";
    std::u16string shared, source, trans;
    for (const SharedWord& w : Shared)
        shared += Element(u"E", (w.D.empty() ? u"" : Element(u"D", w.D)) +
                                    (w.P.empty() ? u"" : Element(u"P", w.P)));
    for (const TextSpan& s : SourceWords)
        source += Element(u"W", s.FormatWord());
    for (const TextSpan& s : TranslationWords)
        trans += Element(u"W", s.FormatWord());
    return Element(u"Correspondance",
                   Element(u"Shared", shared) + Element(u"Source", source) + Element(u"Trans", trans));
}

void WordCorrespondence::ReadXml(std::u16string_view text)
{
    Shared.clear();
    SourceWords.clear();
    TranslationWords.clear();
    std::u16string shared = GetXmlElement(text, u"Shared");
    Shared.reserve(shared.size() / 7);
    EachElement(shared, u"E", [&](const std::u16string& e) {
        Shared.push_back(SharedWord{GetXmlElement(e, u"D"), GetXmlElement(e, u"P")});
    });
    SourceWords.reserve(Shared.size());
    EachElement(GetXmlElement(text, u"Source"), u"W",
                [&](const std::u16string& w) { SourceWords.push_back(TextSpan::ParseWord(w)); });
    TranslationWords.reserve(SourceWords.size());
    EachElement(GetXmlElement(text, u"Trans"), u"W",
                [&](const std::u16string& w) { TranslationWords.push_back(TextSpan::ParseWord(w)); });
}

void SentenceRecord::ReadXml(std::u16string_view text)
{
    SourceSpan = TextSpan{IntElement(text, u"OrigStartWS"), IntElement(text, u"Start"),
                          IntElement(text, u"Length"), IntElement(text, u"OrigEndWS")};
    // These fields hold lengths of the element texts, not the texts. With TranStartWS " " and
    // Translation "Hallo", TranslationStart is 1 and TranslationLength is 5.
    TranslationLeadingSpace = int32_t(GetXmlElement(text, u"TranStartWS").size());
    TranslationTrailingSpace = int32_t(GetXmlElement(text, u"TranEndWS").size());
    TranslationLength = int32_t(GetXmlElement(text, u"Translation").size());
    TranslationStart = TranslationLeadingSpace;
    Correspondence.ReadXml(GetXmlElement(text, u"Correspondance"));
    IntermediateTranslation = GetXmlElement(text, u"IntermediateTranslation");
}

std::u16string AlternativesInfo::WriteXml() const
{
    std::u16string inner = Element(u"t:sourceText", SourceText) + Element(u"Translation", Translation) +
                           Correspondence.WriteXml() + Element(u"index", IntToWide(Index));
    if (!IntermediateTranslation.empty())
        inner += Element(u"IntermediateTranslation", IntermediateTranslation);
    return Element(u"AlternativesInfo", inner);
}

void AlternativesInfo::ReadXml(std::u16string_view text)
{
    SourceText = XmlUnescape(GetXmlElement(text, u"t:sourceText"), nullptr);
    Translation = XmlUnescape(GetXmlElement(text, u"Translation"), nullptr);
    Index = IntElement(text, u"index");
    // The correspondence is read from the whole AlternativesInfo text, because its Shared, Source
    // and Trans elements are looked up there by name.
    Correspondence.ReadXml(text);
    IntermediateTranslation = GetXmlElement(text, u"IntermediateTranslation");
}

std::u16string ServerProblemMessage(std::u16string_view serverName)
{
    // UiTextColumn picks the kServerProblem column for the current UI language, and <1> is filled
    // with the server name converted to ANSI.
    int ui = UiLanguageNumber.load();
    std::string message = UiTextBytes(ui, kServerProblem[UiTextColumn(ui)]);
    return AnsiToWide(FormatPositional(message, {WideToAnsi(serverName)}));
}

std::u16string ExtractReplyTranslation(std::u16string_view reply, int32_t& position, bool& found,
                                       std::u16string* errors, bool normalizeLineEnds, int& scrambleState)
{
    // A scrambleState of -1 means undecided. The first reply with a non-empty Appendix fixes it at
    // 1 when Encrypt is present and not "0", and at 0 otherwise, and later calls keep that choice.
    if (scrambleState == -1 && !GetXmlElement(reply, u"Appendix").empty()) {
        std::u16string encrypt = GetXmlElement(reply, u"Encrypt");
        scrambleState = !encrypt.empty() && encrypt != u"0" ? 1 : 0;
    }
    std::u16string result;
    int32_t lastClose = -1;
    int32_t p = position;
    for (;;) {
        int32_t offset = p;
        std::u16string sentence = ExtractXmlElement(reply, u"Sentence", offset);
        // The walk ends at the first missing or empty Sentence, and each one found moves the next
        // search to lastClose.
        if (offset == -1 || sentence.empty())
            break;
        found = true;
        lastClose = offset + int32_t(sentence.size());
        if (errors)
            *errors = GetXmlElement(sentence, u"Errors");
        std::u16string translation = GetXmlElement(sentence, u"Translation");
        // Only the Translation part is unscrambled; the whitespace elements around it are taken as
        // they are.
        if (scrambleState == 1)
            UnscrambleText(translation);
        result +=
            GetXmlElement(sentence, u"TranStartWS") + translation + GetXmlElement(sentence, u"TranEndWS");
        p = lastClose;
    }
    // When no sentence was found near the start, a reply that mentions Sentence anywhere counts as
    // found but yields nothing. A reply starting with '<' whose third unit is not '>' yields
    // nothing and leaves position unchanged.
    if (lastClose == -1 && position < 10 && !found) {
        if (reply.find(u"Sentence") != std::u16string_view::npos) {
            found = true;
            return u"";
        }
        if (!reply.empty() && reply[0] == u'<' && (reply.size() < 3 || reply[2] != u'>'))
            return u"";
    }
    if (found) {
        // Position moves to just past the last sentence, or to 0 when this call found none.
        position = lastClose >= 0 ? lastClose : 0;
        return result;
    }
    // Otherwise the rest of the reply from position is plain text, and position moves to the end
    // so that the next call finds nothing more.
    std::u16string rest(reply.substr(std::min<size_t>(size_t(std::max(position, 0)), reply.size())));
    position = int32_t(reply.size());
    if (normalizeLineEnds)
        rest = NormalizeLineEnds(rest);
    // A rest that starts with a line feed and <Server is a server error: errors gets the localized
    // message naming the Server element, and no text is returned.
    if (rest.rfind(u"\n<Server", 0) == 0) {
        if (errors)
            *errors = ServerProblemMessage(GetXmlElement(rest, u"Server"));
        return u"";
    }
    return rest;
}

void ScrambleText(std::u16string& t)
{
    if (t.empty())
        return;
    // The check unit is the sum of all units modulo kCheckPrime, taken before any reordering.
    uint32_t sum = 0;
    for (char16_t c : t)
        sum = (sum + c) % kCheckPrime;
    char16_t check = char16_t(sum);
    for (int pass = 0; pass < kPasses; ++pass) {
        SwapPairs(t);
        SwapHalves(t);
    }
    // These swaps overlap, since k and 2k+1 chain across values of k. They therefore run from the
    // highest k down here and from 0 up in UnscrambleText, which undoes them exactly.
    for (size_t k = t.size() / 2; k-- > 0;)
        std::swap(t[k], t[2 * k + 1]);
    for (char16_t& c : t)
        c = char16_t(c + check);
    // The check is appended after being added to every other unit, then kOffset is added to all
    // units including the check, so three units come out as four.
    t += check;
    for (char16_t& c : t)
        c = char16_t(c + kOffset);
}

void UnscrambleText(std::u16string& t)
{
    // Fewer than two units cannot hold text plus check, so such input is left alone, and a
    // scrambled empty text stays empty.
    if (t.size() < 2)
        return;
    for (char16_t& c : t)
        c = char16_t(c - kOffset);
    char16_t check = t.back();
    t.pop_back();
    for (char16_t& c : t)
        c = char16_t(c - check);
    for (size_t k = 0; k < t.size() / 2; ++k)
        std::swap(t[k], t[2 * k + 1]);
    // The passes run in reverse order, and SwapHalves and SwapPairs each undo themselves, so
    // calling them in swapped order reverses ScrambleText.
    for (int pass = 0; pass < kPasses; ++pass) {
        SwapHalves(t);
        SwapPairs(t);
    }
}

} // namespace telvane
