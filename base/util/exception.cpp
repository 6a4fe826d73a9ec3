/*
 * Fills the utility library's exception messages: a code of 0 to 10 takes its text from the fixed
 * table, a higher code asks GetCodeText, and each text is cut into the fixed message array. The
 * lexicon exception instead keeps its own strdup copy of a text and frees it with free.
 */
#include "base/util/exception.h"

#include <cstdlib>
#include <cstring>

namespace
{
const char* const kFixedTexts[] = {
    "Unknown error",     "Out of memory",     "Subscript out of range",
    "Invalid parameter", "Incompatible type", "Invalid function call",
    "Not Implemented",   "Not Initialized",   "Not Allowed",
    "Not Found",         "I/O Error",
};

void CopyMessage(char* dst, const char* src)
{
    if (!src)
        src = "";
    // strncpy leaves no terminator when the source has 127 characters or more, so the last byte is
    // set afterwards; a null text becomes an empty message.
    std::strncpy(dst, src, CKerrovaException::kMessageSize - 1);
    dst[CKerrovaException::kMessageSize - 1] = '\0';
}
} // namespace

CKerrovaException::CKerrovaException(int32_t code)
{
    Build(code);
}

CKerrovaException::CKerrovaException(int32_t code, const char* text) : code(code)
{
    CopyMessage(message, text);
}

const char* CKerrovaException::GetCodeText(int32_t) const
{
    return "";
}

const char* CKerrovaException::FixedText(int32_t code)
{
    if (code < 0 || code > KV_ERR_IO)
        return nullptr;
    return kFixedTexts[code];
}

void CKerrovaException::Build(int32_t c)
{
    code = c;
    const char* text = FixedText(c);
    // A negative code gets no text at all and ends up as an empty message.
    if (!text && c > KV_ERR_IO)
        text = GetCodeText(c);
    CopyMessage(message, text);
}

CKerrovaLexException::CKerrovaLexException(const CKerrovaLexException& other) : code_(other.code_)
{
    if (other.text_)
        text_ = strdup(other.text_);
}

CKerrovaLexException& CKerrovaLexException::operator=(const CKerrovaLexException& other)
{
    if (this != &other) {
        char* copy = other.text_ ? strdup(other.text_) : nullptr;
        std::free(text_);
        text_ = copy;
        code_ = other.code_;
    }
    return *this;
}

CKerrovaLexException::~CKerrovaLexException()
{
    std::free(text_);
}

void CKerrovaLexException::SetText(const char* text)
{
    char* copy = text ? strdup(text) : nullptr;
    std::free(text_);
    text_ = copy;
    code_ = 0;
}
