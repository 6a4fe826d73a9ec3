// The sentence's word list, "stats.prn" and bounded string copies.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/failure.h"
#include "engine/base/settings.h"
#include "engine/base/stats.h"
#include "platform/files.h"

char** sentence_words = nullptr;
uint16_t sentence_word_count = 0;

void stats_free()
{
    if (sentence_words) {
        for (uint16_t i = 0; i < sentence_word_count; ++i)
            std::free(sentence_words[i]);
        std::free(sentence_words);
    }
    sentence_words = nullptr;
    sentence_word_count = 0;
}

uint16_t stats_collect(int n, WordTextFn text_at)
{
    stats_free();
    if (n < 2)
        n = 2;
    sentence_words = static_cast<char**>(std::calloc(size_t(n - 1), sizeof(char*)));
    if (!sentence_words)
        sentence_abort(__FILE__, __LINE__, long(n - 1) * long(sizeof(char*)));
    for (int pos = 2; pos <= n - 1; ++pos) {
        const char* text = text_at ? text_at(pos) : nullptr;
        sentence_words[pos - 2] = text ? text_ncopy(text, -1) : nullptr;
    }
    sentence_word_count = static_cast<uint16_t>(n - 2);
    if (run_settings().switch_mask & SW_STATS) {
        FILE* f = std::fopen("stats.prn", "wb");
        if (f) {
            // A position without text is written as an empty word.
            std::string line;
            for (uint16_t i = 0; i < sentence_word_count; ++i) {
                if (sentence_words[i])
                    line += sentence_words[i];
                line += ' ';
            }
            line += '\n';
            plat::text_mode_fwrite(line.data(), line.size(), f);
            std::fclose(f);
        }
    }
    return 1;
}

char* text_ncopy(const char* text, int n)
{
    if (!text)
        text = "";
    size_t len = std::strlen(text);
    size_t want = n < 0 ? len : size_t(n);
    char* copy = static_cast<char*>(std::calloc(want + 1, 1));
    if (!copy)
        sentence_abort(__FILE__, __LINE__, long(want + 1));
    std::memcpy(copy, text, want < len ? want : len);
    return copy;
}
