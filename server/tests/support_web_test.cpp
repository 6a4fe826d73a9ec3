/*
 * Checks the web helpers on fixed inputs: percent encoding, the SOAP envelope builders, the page
 * rewrites that insert a UTF-8 meta charset or a base href, frame-tag search and quote stripping.
 * The two page rewrites edit the page in place and also report through a reference or a return
 * value, so each row checks both the edited page and that result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/support/web.h"
#include "server/support/xml.h"

namespace telvane
{
namespace
{

const std::u16string kMeta = u"<meta content=\"text/html; charset=UTF-8\" http-equiv=\"Content-Type\">";

TEST(Web, PercentEncoding)
{
    struct Row {
        std::string plain, encoded;
    };
    // Hex digits come out in lower case. Letters, digits and -_()!*' are kept, while space, '/',
    // '~', '%' and bytes such as 0x00, 0xE9 and 0xFF are escaped.
    for (const Row& r : std::vector<Row>{{"a b/c~", "a%20b%2fc%7e"},
                                         {"A-Z_(1)!*'", "A-Z_(1)!*'"},
                                         {"100%", "100%25"},
                                         {"caf\xE9", "caf%e9"},
                                         {std::string("\0\xFF", 2), "%00%ff"}}) {
        EXPECT_EQ(UrlEncode(r.plain), r.encoded);
        EXPECT_EQ(UrlDecode(r.encoded), r.plain);
    }
    // Decoding accepts either hex case and leaves '+' as it is instead of turning it into a space.
    EXPECT_EQ(UrlDecode("%41%2f%2F+"), "A//+");
    EXPECT_EQ(UrlDecode("%4"), "%4");     // too short: kept
    EXPECT_EQ(UrlDecode("%zz%"), "%zz%"); // not hex: kept
    // The wide forms treat é as the single byte e9 in both directions, not as a multi-byte
    // sequence.
    EXPECT_EQ(UrlEncodeWide(u"caf\u00E9 x"), u"caf%e9%20x");
    EXPECT_EQ(UrlDecodeWide(u"caf%E9"), u"caf\u00E9");
}

TEST(Web, SoapEnvelope)
{
    std::u16string message = SoapEnvelopeHead() + SoapEnvelopeTail();
    EXPECT_EQ(message, u"<?xml version=\"1.0\"?>\r\n"
                       u"<SOAP:Envelope xmlns:SOAP=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       u"SOAP:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
                       u"<SOAP:Body>\r\n</SOAP:Body>\r\n</SOAP:Envelope>\r\n");
    // Head plus tail enclose an empty body, so the element text is only the CR LF between its
    // tags.
    EXPECT_EQ(GetXmlElement(message, u"SOAP:Body"), u"\r\n");
    EXPECT_EQ(MakeSoapBody(u"a=\"1\"", u"v"), u"<SOAP:Body a=\"1\">v</SOAP:Body>\n");
    EXPECT_EQ(MakeSoapEnvelope(u"", u"v"), u"<SOAP:Envelope >v</SOAP:Envelope>\n");
}

TEST(Web, MetaCharsetRows)
{
    struct Row {
        const char* name;
        std::u16string page, expected, previousIn, previousOut;
    };
    // The meta tag goes right after head, followed by a newline. An existing charset is rewritten
    // to UTF-8, and its old name goes into previous only when previous is empty. Without a head,
    // one is made before body, or at the very start when the html tag has attributes. Pages with
    // no html, with no body, or with the markup inside a script call are left alone.
    const std::vector<Row> rows = {
        {"head gains the meta", u"<html><head><title>t</title></head><body>x</body></html>",
         u"<html><head>" + kMeta + u"\n<title>t</title></head><body>x</body></html>", u"", u""},
        {"old declaration rewritten",
         u"<HTML><HEAD><META http-equiv=\"Content-Type\" content=\"text/html; "
         u"charset=windows-1256\"></HEAD><BODY>",
         u"<HTML><HEAD>" + kMeta +
             u"\n<META http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></HEAD><BODY>",
         u"", u"windows-1256"},
        {"quoted value, caller's previous kept", u"<html><head><meta charset=\"ISO-8859-1\"></head><body>",
         u"<html><head>" + kMeta + u"\n<meta charset=\"UTF-8\"></head><body>", u"given", u"given"},
        {"no head", u"<html><body>x</body></html>",
         u"<html><head>" + kMeta + u"</head>\n<body>x</body></html>", u"", u""},
        {"html with attributes and no head", u"<HTML lang=ur><body>",
         u"<head>" + kMeta + u"</head>\n<HTML lang=ur><body>", u"", u""},
        {"written by a script", u"document.write('<html><head></head><body>')",
         u"document.write('<html><head></head><body>')", u"", u""},
        {"head without body", u"<html><head></head>", u"<html><head></head>", u"", u""},
        {"no html", u"<p>x</p>", u"<p>x</p>", u"", u""},
    };
    for (const auto& r : rows) {
        std::u16string page = r.page, previous = r.previousIn;
        InsertUtf8MetaCharset(page, previous);
        EXPECT_EQ(page, r.expected) << r.name;
        EXPECT_EQ(previous, r.previousOut) << r.name;
    }
}

TEST(Web, BaseHref)
{
    std::u16string page = u"<html><head><title>t</title></head><body></body></html>";
    EXPECT_EQ(InsertBaseHref(page, u"host/dir/page.asp?id=1"), u"http://host/dir/");
    EXPECT_EQ(page,
              u"<html><head><title>t</title><base href=\"http://host/dir/\">\n</head><body></body></html>");

    std::u16string withLink = u"<html><head><LINK rel=x></head><body>";
    EXPECT_EQ(InsertBaseHref(withLink, u"host/dir/page.htm"), u"http://host/dir/page.htm");
    EXPECT_EQ(withLink, u"<html><head><base href=\"http://host/dir/page.htm\">\n<LINK rel=x></head><body>");

    std::u16string noHead = u"<html><body>x</body>";
    EXPECT_EQ(InsertBaseHref(noHead, u"HTTP://h/a?b"), u"HTTP://h/");
    EXPECT_EQ(noHead, u"<html><head>\n<base href=\"HTTP://h/\">\n</head>\n<body>x</body>");

    std::u16string has = u"<HEAD><BASE HREF=\"Http://Old/X/\"></HEAD>";
    std::u16string before = has;
    // An existing BASE leaves the page untouched, and its href is returned in lower case.
    EXPECT_EQ(InsertBaseHref(has, u"new/"), u"http://old/x/");
    EXPECT_EQ(has, before);

    EXPECT_EQ(GetBaseHref(u"<base target=x>", false), u"");
    EXPECT_EQ(GetBaseHref(u"<base href=\"a/b>", false), u"a/b");
    EXPECT_EQ(GetBaseHref(u"<base href=\"a/b\\\">", false), u"a/b");
    EXPECT_EQ(MakeBaseUrl(u"a%20b/c?d", u'?'), u"http://a b/");
}

TEST(Web, FramesAndQuotes)
{
    std::u16string page = u"<!-- <frame src=a> --><frame src=b>";
    bool inComment = false;
    // The frame inside the comment is not returned: the search stops at the "-->" at 19 and sets
    // inComment. The next call, from 22, finds the real tag there and clears the flag.
    EXPECT_EQ(FindFrameTag(page, 0, inComment), 19);
    EXPECT_TRUE(inComment);
    EXPECT_EQ(FindFrameTag(page, 22, inComment), 22);
    EXPECT_FALSE(inComment);
    EXPECT_EQ(FindFrameTag(page, 23, inComment), -1);
    // A lone quote is kept, a pair becomes empty, and a leading quote is stripped even without a
    // closing one.
    EXPECT_EQ(StripQuotes(u"\""), u"\"");
    EXPECT_EQ(StripQuotes(u"\"\""), u"");
    EXPECT_EQ(StripQuotes(u"\"a"), u"a");
    EXPECT_EQ(StripQuotes(u"ab"), u"ab");
}

} // namespace
} // namespace telvane
