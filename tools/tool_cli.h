// What every command-line tool does the same way: a result that does not reach standard output is
// a failure (platform/stdout_at_exit.h), and an option the tool does not know, or one given twice,
// is named.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/stdout_at_exit.h"

namespace kvtools
{

// "--" and a letter: an option's shape. A word such as "-" or "--" stays a word (a key, a file).
inline bool LooksLikeOption(const std::string& arg)
{
    return arg.size() > 2 && arg[0] == '-' && arg[1] == '-' &&
           std::isalpha(static_cast<unsigned char>(arg[2]));
}

// An argument the tool does not take as an option: said once, with the usage pointer; returns the
// exit status of a wrong command line.
inline int UnknownOption(const char* program, const std::string& arg)
{
    std::fprintf(stderr, "%s: %s: an unknown option (%s --help shows the usage)\n", program, arg.c_str(),
                 program);
    return 2;
}

// Options that may be given once: repeated(a) is true, and says so, the second time a is seen. A
// second value would otherwise silently win over the first, or be refused by some tools and not
// others.
class OnceEach
{
  public:
    OnceEach(const char* program, std::initializer_list<const char*> options)
        : program_(program), options_(options.begin(), options.end())
    {
    }
    bool repeated(const std::string& arg)
    {
        if (std::find(options_.begin(), options_.end(), arg) == options_.end())
            return false;
        if (std::find(seen_.begin(), seen_.end(), arg) != seen_.end()) {
            std::fprintf(stderr, "%s: %s is given twice\n", program_, arg.c_str());
            return true;
        }
        seen_.push_back(arg);
        return false;
    }

  private:
    const char* program_;
    std::vector<std::string> options_;
    std::vector<std::string> seen_;
};

// A command line whose one option is the flag `flag`: any other option is unknown, and the flag
// given twice is refused. 0 when the line passes, else the exit status of a wrong command line.
inline int CheckOnlyFlag(const char* program, int argc, char** argv, const char* flag)
{
    OnceEach once(program, {flag});
    for (int i = 1; i < argc; ++i) {
        if (LooksLikeOption(argv[i]) && argv[i] != std::string(flag))
            return UnknownOption(program, argv[i]);
        if (once.repeated(argv[i]))
            return 2;
    }
    return 0;
}

} // namespace kvtools
