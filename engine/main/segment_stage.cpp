// The segmenter as the loop's first stage. It reads each sentence through engine/segment; a
// dictionary without the sentence tables of its source language (no "BOS") cannot be segmented and
// is read one input line per sentence instead.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/settings.h"
#include "engine/main/engine.h"
#include "engine/main/stages.h"
#include "engine/segment/korean.h"
#include "engine/segment/segment.h"
#include "engine/segment/vocab.h"

namespace
{

// Reads one line from the input stream in text mode (CR LF -> LF, byte 26 ends a file).
bool read_line(std::string& line)
{
    line.clear();
    bool any = false;
    for (;;) {
        int c;
        if (run_settings().input_stream.kind == InputStream::File) {
            c = std::fgetc(run_settings().input_stream.file);
            if (c == 26)
                c = EOF;
        } else if (run_settings().input_stream.kind == InputStream::Handle) {
            unsigned char b;
            ssize_t n;
            do
                n = ::read(run_settings().input_stream.fd, &b, 1);
            while (n < 0 && errno == EINTR);
            if (n < 0) // not the end of the input: the rest would be lost unnoticed
                fatal_exit(("\nRead error on input file \"" + run_settings().input_name +
                            "\": " + std::strerror(errno))
                               .c_str());
            c = n == 1 ? b : EOF;
        } else {
            c = EOF;
        }
        if (c == EOF) {
            if (run_settings().input_stream.kind == InputStream::File &&
                std::ferror(run_settings().input_stream.file))
                fatal_exit(("\nRead error on input file \"" + run_settings().input_name +
                            "\": " + std::strerror(errno))
                               .c_str());
            return any;
        }
        any = true;
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r' && run_settings().input_stream.kind == InputStream::File)
        line.pop_back();
    return true;
}

class SegmentStage final : public Segmenter
{
  public:
    const char* name() const override { return "segmenter"; }
    void korean_init() override { ::korean_init(); }
    void attach(EngineRun& run) override { ss_ = &run.segment(); }
    void vocab_open() override { ::vocab_open(*ss_); }
    void close_handle_streams() override { seg_close_handle_streams(*ss_); }

    uint16_t start(uint16_t tens, InputStream* in, uint16_t type, Dictionary& dict) override
    {
        lines_ = !dict.hread_key(make_dictyp(dictyp_lang(type), 'X'), "BOS", 2);
        if (!lines_)
            return seg_init(*ss_, tens, in, type, dict);
        // The target output is created at start, so an empty input leaves an empty file.
        const std::string& name =
            run_settings().run_mode == 'V' ? source_output_name() : run_settings().target_output_name;
        if (!name.empty() && name[0] != '@') {
            FILE* f = std::fopen(name.c_str(), "wb");
            if (!f) {
                std::string why = std::string(run_settings().run_mode == 'V'
                                                  ? "seg_init> error opening source output file "
                                                  : "seg_init> error opening target output file ") +
                                  name + " (" + std::strerror(errno) + ")\n";
                seg_fatal(why.c_str());
            }
            std::fclose(f);
        }
        return 1;
    }

    uint16_t read_sentence() override
    {
        if (lines_) {
            std::string line;
            if (!read_line(line))
                return kEndOfInput;
            ++run_settings().sentence_counter;
            return 1;
        }
        uint16_t n = seg_get_sentence(*ss_);
        if (n == 0xFFFF)
            return kEndOfInput;
        ++run_settings().sentence_counter;
        // The sentence's word list serves the parse's selection and "stats.prn"; mode V has no parse.
        if (!run_settings().vocab_flag || (run_settings().switch_mask & SW_STATS))
            stats_collect(n, seg_position_text, ss_);
        vocab_init(*ss_, n);
        // Mode V without a parser: each word position that only a word class covers is unknown.
        if (run_settings().vocab_flag)
            vocab_note_class_words(*ss_, n);
        seg_lexicon_release(*ss_);
        return 1;
    }

    bool reads_words() const override { return !lines_; }
    bool verbatim_sentence(std::string& text) override { return !lines_ && seg_sentence_passthrough(text); }
    std::string sentence_source() override { return lines_ ? std::string() : seg_sentence_text(*ss_); }

  private:
    SegmentState* ss_ = nullptr; // the run's, from attach
    bool lines_ = true;          // until start finds the sentence tables
};

} // namespace

Segmenter& segment_stage()
{
    static SegmentStage stage;
    return stage;
}
