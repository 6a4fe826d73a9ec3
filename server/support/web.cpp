/*
 * Builds URL-encoded text and SOAP 1.1 framing, and edits HTML pages before translation. The page
 * editors search a copy lowered by LowerAscii, whose indices match the page one for one, and apply
 * their changes to the page itself. InsertUtf8MetaCharset makes several edits that change the
 * page's length, so it routes them through EditedPage, which turns copy positions into page
 * positions. InsertBaseHref keeps an existing base found by GetBaseHref or builds one with
 * MakeBaseUrl. The wide URL codecs narrow their text with WideToAnsi, work on the bytes and widen
 * the result again.
 */
#include "server/support/web.h"

#include <vector>

#include "platform/hexdigit.h"
#include "server/support/text.h"
#include "server/support/xml.h"

namespace telvane
{
namespace
{

const std::u16string XmlDeclaration = u"<?xml version=\"1.0\"?>\r\n";
const std::u16string SoapNamespaceAttributes =
    u"xmlns:SOAP=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    u"SOAP:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"";
const std::u16string kMetaUtf8 = u"<meta content=\"text/html; charset=UTF-8\" http-equiv=\"Content-Type\">";
constexpr std::u16string_view kWebScheme = u"http://";

// Only A-Z change and each unit stays one unit, so an index found in the copy points at the same
// text in the unedited page.
std::u16string LowerAscii(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    return out;
}

constexpr size_t npos = std::u16string::npos;

// Carries positions of the lower-cased copy over to the page as the page is edited.
class EditedPage
{
  public:
    explicit EditedPage(std::u16string& page) : page_(page) {}
    // Each edit records where it began in the copy and how much longer (positive) or shorter
    // (negative) it made the page; PagePos adds these up for later positions.
    void Replace(size_t copyPos, size_t length, std::u16string_view with)
    {
        page_.replace(PagePos(copyPos), length, with);
        edits_.push_back({copyPos, static_cast<long>(with.size()) - static_cast<long>(length)});
    }
    void Insert(size_t copyPos, std::u16string_view text) { Replace(copyPos, 0, text); }
    // Reads from the page, not the lowered copy, so callers get the text in its written letter
    // case.
    std::u16string Text(size_t copyPos, size_t length) const
    {
        return page_.substr(PagePos(copyPos), length);
    }

  private:
    // Edits before copyPos shift it, as do insertions or growing replacements at copyPos itself,
    // so a second insert at one copy position lands after the first. Example: replacing 10 units
    // at copy 40 with 5 records delta -5, and copy 60 then maps to page 55.
    size_t PagePos(size_t copyPos) const
    {
        long shift = 0;
        for (const auto& e : edits_)
            if (e.at < copyPos || (e.at == copyPos && e.delta > 0))
                shift += e.delta;
        return static_cast<size_t>(static_cast<long>(copyPos) + shift);
    }
    struct Edit {
        size_t at;
        long delta;
    };
    std::u16string& page_;
    std::vector<Edit> edits_;
};

} // namespace

// Works on bytes: a space gives "%20" and byte 0xE9 gives "%e9". The reserve of twice the input is
// a starting size; the string grows past it when many bytes take three characters.
std::string UrlEncode(std::string_view text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '!' || c == '*' || c == '\'' || c == '(' || c == ')';
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string UrlDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two more characters after it: "a%2Fb" gives "a/b", while "%zz" or a trailing
        // "%4" are copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = plat::hex_digit(text[i + 1]), lo = plat::hex_digit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The escapes are of the bytes WideToAnsi produces, not of UTF-16 units.
std::u16string UrlEncodeWide(std::u16string_view text)
{
    return AnsiToWide(UrlEncode(WideToAnsi(text)));
}

std::u16string UrlDecodeWide(std::u16string_view text)
{
    return AnsiToWide(UrlDecode(WideToAnsi(text)));
}

// Opens the envelope and its body; SoapEnvelopeTail closes both, and the body content goes between
// them.
std::u16string SoapEnvelopeHead()
{
    return XmlDeclaration + u"<SOAP:Envelope " + SoapNamespaceAttributes + u">\r\n<SOAP:Body>\r\n";
}

std::u16string SoapEnvelopeTail()
{
    return u"</SOAP:Body>\r\n</SOAP:Envelope>\r\n";
}

// The value is inserted as given, without escaping, inside a SOAP-prefixed element.
std::u16string MakeSoapEnvelope(std::u16string_view attributes, std::u16string_view value)
{
    return MakeXmlElementWithAttributes(u"Envelope", attributes, value, u"SOAP");
}

std::u16string MakeSoapBody(std::u16string_view attributes, std::u16string_view value)
{
    return MakeXmlElementWithAttributes(u"Body", attributes, value, u"SOAP");
}

void InsertUtf8MetaCharset(std::u16string& page, std::u16string& previousCharset)
{
    const std::u16string lower = LowerAscii(page);
    size_t html = lower.find(u"<html");
    if (html == npos)
        return;
    // A page that writes its markup from a script is left to the script.
    if (html >= 10 && lower.compare(html - 7, 7, u"write('") == 0)
        return;
    EditedPage edited(page);
    try {
        size_t head = lower.find(u"<head", html);
        // Without a head, one holding the meta goes right after an exact "<html>"; an opening tag
        // with attributes, such as "<html lang=en>", is not matched, and the head then goes to the
        // page's start.
        if (head == npos) {
            size_t open = lower.find(u"<html>");
            edited.Insert(open == npos ? 0 : open + 6, u"<head>" + kMetaUtf8 + u"</head>\n");
            return;
        }
        size_t body = lower.find(u"<body", head);
        // With a head but no "<body" after it the page stays unchanged, since the charset search
        // is bounded by the body.
        if (body == npos)
            return;
        constexpr std::u16string_view kCharset = u"charset=";
        // Only occurrences between the head tag and the body tag count. Example: for
        // charset="ISO-8859-1" the value runs from after the quote to the next quote,
        // previousCharset gets ISO-8859-1 in its written case, and the page reads charset="UTF-8".
        for (size_t at = lower.find(kCharset, head); at != npos && at < body;
             at = lower.find(kCharset, at + 1)) {
            size_t start = at + kCharset.size();
            if (start < body && (lower[start] == u'"' || lower[start] == u'\''))
                ++start;
            if (start >= body)
                break;
            size_t end = start + 1;
            while (end < body && lower[end] != u' ' && lower[end] != u'"' && lower[end] != u'\'' &&
                   lower[end] != u'>')
                ++end;
            if (previousCharset.empty())
                previousCharset = StripQuotes(edited.Text(start, end - start));
            edited.Replace(start, end - start, u"UTF-8");
        }
        // The meta goes right after the '>' that closes the head's opening tag; EditedPage
        // accounts for the length changes of the charset edits made before.
        size_t close = lower.find(u'>', head + 5);
        if (close != npos)
            edited.Insert(close + 1, kMetaUtf8 + u"\n");
    } catch (...) {
        // The page keeps the edits made so far; preparing a page never fails the translation.
    }
}

std::u16string InsertBaseHref(std::u16string& page, std::u16string_view address)
{
    const std::u16string lower = LowerAscii(page);
    // An existing base wins and is returned as found in the lowered copy, so in lower case.
    std::u16string existing = GetBaseHref(lower, true);
    if (!existing.empty())
        return existing;
    std::u16string base = MakeBaseUrl(address, u'?');
    std::u16string element = u"<base href=\"" + base + u"\">\n";
    size_t h = lower.find(u"<head");
    size_t e = lower.find(u"</head>", h == npos ? 0 : h);
    size_t b = lower.find(u"<body", e == npos ? 0 : e);
    // With no head, or a body before it, a new head holding the base goes before the body, or at
    // the page's start when there is no body. Otherwise the base goes before the first "<link"
    // anywhere in the page, else before "</head>"; with no "</head>" nothing is inserted, yet the
    // base is still returned.
    if (h == npos || (b != npos && b < h)) {
        page.insert(b == npos ? 0 : b, u"<head>\n" + element + u"</head>\n");
    } else if (e != npos) {
        size_t link = lower.find(u"<link");
        page.insert(link != npos ? link : e, element);
    }
    return base;
}

std::u16string GetBaseHref(std::u16string page, bool alreadyLower)
{
    if (!alreadyLower)
        page = LowerAscii(page);
    size_t tag = page.find(u"<base");
    if (tag == npos)
        return {};
    // Only the first "<base" counts, and its href=" must come before that tag's '>'.
    size_t g = page.find(u'>', tag + 5);
    size_t a = page.find(u"href=\"", tag + 5);
    if (g == npos || a == npos || a >= g)
        return {};
    size_t start = a + 6;
    size_t end = page.find(u'"', start);
    // A backslash right before the closing quote is left out; with no closing quote, or one past
    // the '>', the value runs to the '>'. Example: <base href="/docs/"> gives /docs/.
    if (end != npos && end > start && page[end - 1] == u'\\')
        --end;
    if (end == npos || end > g)
        end = g;
    return page.substr(start, end - start);
}

// Example: with cut '?', host/dir/p.asp?id=1 gains the scheme and is cut to end at dir/, while
// host/dir/p.htm only gains the scheme.
std::u16string MakeBaseUrl(std::u16string_view address, char16_t cut)
{
    std::u16string url = UrlDecodeWide(address);
    if (!EqualNoCaseNW(url, kWebScheme, kWebScheme.size()))
        url.insert(0, kWebScheme);
    size_t s = url.rfind(u'/');
    if (s != npos && s >= kWebScheme.size() && url.find(cut, s) != npos)
        url.resize(s + 1);
    return url;
}

int FindFrameTag(std::u16string_view page, int from, bool& inComment)
{
    inComment = false;
    if (from < 0 || static_cast<size_t>(from) > page.size())
        return -1;
    size_t frame = page.find(u"<frame", static_cast<size_t>(from));
    if (frame == npos)
        return -1;
    // Only the last "<!--" at or before the tag is tested: when its "-->" comes after the tag, the
    // tag is commented out and the "-->" position is returned; a comment with no "-->" at all
    // counts as closed.
    size_t comment = page.rfind(u"<!--", frame);
    if (comment == npos)
        return static_cast<int>(frame);
    size_t end = page.find(u"-->", comment);
    if (end != npos && end > frame) {
        inComment = true;
        return static_cast<int>(end);
    }
    return static_cast<int>(frame);
}

// Each end is checked on its own: a text of a quote followed by abc gives abc, and a text of two
// quotes gives an empty text.
std::u16string StripQuotes(std::u16string_view text)
{
    if (text.size() < 2)
        return std::u16string(text);
    size_t b = text.front() == u'"' ? 1 : 0;
    size_t e = text.back() == u'"' ? text.size() - 1 : text.size();
    return std::u16string(text.substr(b, e - b));
}

} // namespace telvane
