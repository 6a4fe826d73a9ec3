// The sentence's word list, "stats.prn" and bounded string copies.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/failure.h"
#include "engine/base/settings.h"
#include "engine/base/stats.h"
#include "platform/files.h"

namespace
{
SentenceWords word_list; // the sentence under way's, rebuilt by stats_collect
} // namespace

// The one list this file keeps; its texts stay valid until the next stats_collect or stats_free.
SentenceWords& sentence_words()
{
    return word_list;
}

void stats_free()
{
    // Frees every copy, then the array; the list is left empty, so a second call does nothing.
    if (word_list.words) {
        for (uint16_t i = 0; i < word_list.count; ++i)
            std::free(word_list.words[i]);
        std::free(word_list.words);
    }
    word_list.words = nullptr;
    word_list.count = 0;
}

uint16_t stats_collect(int n, WordTextFn text_at, const void* context)
{
    stats_free();
    if (n < 2)
        n = 2;
    // One slot more than the count, zeroed, so the list ends in null: n = 5 gives 4 slots,
    // positions 2 to 4 in slots 0 to 2, slot 3 null, count 3. An n below 2 acts as 2, giving one
    // null slot and count 0.
    word_list.words = static_cast<char**>(std::calloc(size_t(n - 1), sizeof(char*)));
    if (!word_list.words)
        sentence_abort(__FILE__, __LINE__, long(n - 1) * long(sizeof(char*)));
    for (int pos = 2; pos <= n - 1; ++pos) {
        const char* text = text_at ? text_at(context, pos) : nullptr;
        word_list.words[pos - 2] = text ? text_ncopy(text, -1) : nullptr;
    }
    word_list.count = static_cast<uint16_t>(n - 2);
    if (run_settings().switch_mask & SW_STATS) {
        FILE* f = std::fopen("stats.prn", "wb");
        if (f) {
            // A position without text is written as an empty word.
            std::string line;
            for (uint16_t i = 0; i < word_list.count; ++i) {
                if (word_list.words[i])
                    line += word_list.words[i];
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
    // For n = 3, "hello" gives 4 zeroed bytes holding "hel"; n = 10 copies all 5 characters and
    // leaves the rest zero. A null text copies as empty.
    char* copy = static_cast<char*>(std::calloc(want + 1, 1));
    if (!copy)
        sentence_abort(__FILE__, __LINE__, long(want + 1));
    std::memcpy(copy, text, want < len ? want : len);
    return copy;
}
