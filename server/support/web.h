// Percent-encoding of URL text, the frame of a SOAP 1.1 message, and the preparation of an HTML
// page before translation (UTF-8 declared as its character set, a base address for its relative
// links). Page searches run on a copy with A-Z lower-cased and are literal.
#pragma once
#include <string>
#include <string_view>

namespace telvane
{

// Letters, digits and "-_!*'()" stay; every other byte becomes "%xx" in lower-case hex.
std::string UrlEncode(std::string_view text);
// "%xx" (hex digits in either case) becomes one byte; a '%' without two hex digits stays as it is.
std::string UrlDecode(std::string_view text);
std::u16string UrlEncodeWide(std::u16string_view text);
std::u16string UrlDecodeWide(std::u16string_view text);

std::u16string SoapEnvelopeHead();
std::u16string SoapEnvelopeTail();
std::u16string MakeSoapEnvelope(std::u16string_view attributes, std::u16string_view value);
std::u16string MakeSoapBody(std::u16string_view attributes, std::u16string_view value);

// Rewrites every charset= in the head to UTF-8 and adds a content-type meta element after the
// head's opening tag (or a head with it when there is none). `previousCharset`, when empty, gets
// the first value found, as written in the page.
void InsertUtf8MetaCharset(std::u16string& page, std::u16string& previousCharset);
// Gives the page a base element for `address` unless it has one; returns the base address in force.
std::u16string InsertBaseHref(std::u16string& page, std::u16string_view address);
std::u16string GetBaseHref(std::u16string page, bool alreadyLower);
// Decoded, with "http://" put in front when missing, and cut after its last '/' when `cut`
// occurs at or after that '/'.
std::u16string MakeBaseUrl(std::u16string_view address, char16_t cut);
// Position of the next "<frame" from `from`, or of the "-->" of a comment that holds it (then
// `inComment` is true), or -1.
int FindFrameTag(std::u16string_view page, int from, bool& inComment);
// One leading and one trailing '"' dropped; texts shorter than 2 stay.
std::u16string StripQuotes(std::u16string_view text);

} // namespace telvane
