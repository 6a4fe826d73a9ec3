// The reading position shared by the text notations (feature DAGs, expressions and rules):
// blanks are every byte up to ' ', and the first error is the one reported.
#pragma once
#include <string>
#include <string_view>

struct TextCursor {
    std::string_view s;
    std::string& error;
    size_t i = 0;

    bool fail(const std::string& what)
    {
        if (error.empty())
            error = what + " at offset " + std::to_string(i);
        return false;
    }
    void blanks()
    {
        while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ')
            ++i;
    }
    bool peek(char ch)
    {
        blanks();
        return i < s.size() && s[i] == ch;
    }
    bool eat(char ch)
    {
        if (!peek(ch))
            return false;
        ++i;
        return true;
    }
    bool expect(char ch) { return eat(ch) || fail(std::string("expected '") + ch + "'"); }
};
