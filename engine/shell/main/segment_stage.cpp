// The segmenter's place in the engine shell, and the first sentence source: it reads each
// sentence through the segmenter until the parse driver takes over that role.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/shell/main/engine.h"
#include "engine/shell/segment/korean.h"
#include "engine/shell/segment/segment.h"
#include "engine/shell/segment/vocab.h"

namespace
{

bool sarp_done = false;

const char* position_text(int p)
{
    for (const SEGLEX& e : seg_lexicon)
        if (e.first == p && e.last == p)
            return e.text;
    return nullptr;
}

// Word classes that stand for a word no dictionary holds (numbers and marks are not reported).
bool unknown_word_class(const char* key)
{
    if (!key || std::strncmp(key, "KWAN", 4) != 0)
        return false;
    for (const char* k : {"KWAN-NUM", "KWAN-ORD", "KWAN-PUNC", "KWAN-ARABIC"})
        if (std::strcmp(key, k) == 0)
            return false;
    return true;
}

void install_korean()
{
    korean_init();
}

// A dictionary without the sentence tables of its source language (no "BOS") cannot be
// segmented; such a dictionary keeps the shell's own line-per-sentence reading.
uint16_t seg_init_or_lines(uint16_t tens, InputStream* in, uint16_t type)
{
    if (HREADKEY(make_dictyp(dictyp_lang(type), 'X'), "BOS", 2))
        return seg_init(tens, in, type);
    parse_sentence_install(nullptr);
    const std::string& name = run_mode == 'V' ? std::string("src.out") : target_output_name;
    if (!name.empty() && name[0] != '@') {
        FILE* f = std::fopen(name.c_str(), "wb");
        if (!f)
            seg_fatal(run_mode == 'V' ? "seg_init> error opening source output file \n"
                                      : "seg_init> error opening target output file \n");
        std::fclose(f);
    }
    return 1;
}

} // namespace

uint16_t segment_parse_sentence(uint16_t /*units*/, uint16_t /*tens*/)
{
    if (run_mode == 'S') {
        if (sarp_done)
            return kEndOfInput;
        sarp_done = true;
        return 1;
    }
    if (generation_mode)
        return 1;
    uint16_t n = seg_get_sentence();
    if (n == 0xFFFF)
        return kEndOfInput;
    ++sentence_counter;
    stats_collect(n, position_text);
    vocab_init(n);
    if (vocab_flag) {
        for (size_t i = 1; i < seg_lexicon.size() && i + 1 < n; ++i) {
            const SEGLEX& e = seg_lexicon[i];
            if (e.first == e.last && e.rec && unknown_word_class(e.rec->key))
                vocab_note(e.text, e.first - 1, e.rec->key);
        }
    }
    seg_lexicon_release();
    return 1;
}

void segment_install()
{
    engine_steps.seg_init = seg_init_or_lines;
    engine_steps.vocab_open = vocab_open;
    engine_steps.korean_init = install_korean;
    engine_steps.close_handle_streams = seg_close_handle_streams;
    parse_sentence_install(segment_parse_sentence);
}
