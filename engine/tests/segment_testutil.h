// Helpers for the segmenter tests: a private folder, a small dictionary written by dictasm, and a
// segmenter run over a text that gives each sentence's lexicon as one line.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "engine/segment/seg_internal.h"
#include "engine/segment/segment.h"
#include "engine/store/dict.h"
#include "engine/store/kfs.h"
#include "tools/dictasm.h"
#include "engine/tests/dag_testutil.h"
#include "engine/tests/wiring_testutil.h"

namespace segtest
{

// Exception that carries the text of a fatal segmenter stop, so a test can catch it and check the
// text instead of the run ending.
struct SegStop {
    std::string text;
};
// Installed as the wiring's seg_fatal in SetUp; it always throws, so the segmenter's call never
// returns to its caller.
[[noreturn]] inline void throwing_stop(const char* text)
{
    throw SegStop{text};
}

// The records every segmenter run needs, for one language letter.
inline std::string sentence_tables(char letter)
{
    static const char* names[] = {"BOS",
                                  "BONP",
                                  "PEOS-FORCED",
                                  "PEOS-FORCED-Q",
                                  "SPCPUNC-ELL",
                                  "PASS-NUM",
                                  "PASS-PROPN",
                                  "PASS-NOUN",
                                  "KWAN",
                                  "KWAN-PUNC",
                                  "KWAN-NUM",
                                  "KWAN-ORD",
                                  "KWAN-HYPHENATED",
                                  "KWAN-SLASHED",
                                  "KWAN-ABBREV",
                                  "KWAN-KOREAN",
                                  "KWAN-ARABIC",
                                  "PEOS-PERIOD",
                                  "PEOS-QUES",
                                  "PEOS-EXCLAM",
                                  "BOB-(",
                                  "EOB-)",
                                  "QUOTE-DOUBLE",
                                  "QUOTE-SINGLE",
                                  "STDPUNC-COMMA",
                                  "STDPUNC-HYPHEN",
                                  "STDPUNC-DASH",
                                  "STDPUNC-COLON",
                                  "SPCPUNC",
                                  "SPCPUNC-/",
                                  "SPCPUNC-YEN",
                                  "SPCPUNC-$"};
    // Each name becomes one dictasm source line of the form <letter>X core "<name>"; for letter
    // 'e' and "BOS" that is eX core "BOS".
    std::string s;
    for (const char* n : names)
        s += std::string(1, letter) + "X core \"" + n + "\"\n";
    return s;
}

// English words of the fixture dictionary.
inline const char* english_words()
{
    // Dictasm source lines of type eW, one word each, for tests to append to the sentence tables
    // in open_dict.
    return "eW core one\neW core two\neW core hello\neW core stop\neW core why\neW core well\n"
           "eW core known\neW core and\neW core or\neW core and/or\neW core U.S.A.\neW core the\n"
           "eW core dog\neW core runs\neW core wait\neW core go\neW core it's\neW core it\n"
           "eW core example\neW core John\neW core john\n";
}

class SegTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The private folder is made first and then becomes the working directory, so relative
        // files land in it; TearDown undoes these in the reverse order, leaving the folder before
        // it is removed.
        temp_.emplace("segtest");
        dir_ = temp_->path();
        cwd_.emplace(dir_);
        // Fatal stops throw SegStop for the whole test; TearDown restores the standard wiring.
        rewire([](EngineWiring& w) { w.seg_fatal = throwing_stop; });
        run_settings().run_mode = 'P';
        run_settings().quiet_level = 0;
        run_settings().debug_level = 0;
        run_settings().vocab_flag = 0;
        run_settings().generation_mode = 0;
        run_settings().target_output_name = dir_ + "/t.out";
        seg_.dag = &test_dag_store();
    }
    void TearDown() override
    {
        finish();
        rewire_standard();
        cwd_.reset();
        temp_.reset();
    }
    // Builds and opens the dictionary from the sentence tables of `letter` plus `extra`.
    void open_dict(const std::string& extra, char letter = 'e')
    {
        std::string src = sentence_tables(letter) + extra;
        // Each call builds into a new folder, d1, d2 and so on, so a test can open several
        // dictionaries without one build overwriting another.
        std::string folder = dir_ + "/d" + std::to_string(++dicts_);
        DictasmResult r = dictasm_build(src, folder, "fix");
        // An ASSERT in a helper returns from the helper only, so the test goes on after a failed
        // build.
        ASSERT_TRUE(r.ok) << r.error;
        std::string p = dictasm_dict_path(folder, "fix");
        // dinit gets a writable copy of the path with a terminating zero byte.
        std::vector<char> name(p.begin(), p.end());
        name.push_back(0);
        // dinit returns zero on failure, which fails the test here.
        ASSERT_NE(dinit(name.data(), "r", 1), 0);
        run_settings().word_dictyp = make_dictyp(letter, 'W');
    }
    void set_input(const std::string& bytes)
    {
        // The unnamed stream is flushed and closed at the end of this statement, so fopen below
        // reads the complete bytes.
        std::ofstream(dir_ + "/in.txt", std::ios::binary) << bytes;
        run_settings().input_stream.kind = InputStream::File;
        // The FILE is stored in the run settings; finish closes it.
        run_settings().input_stream.file = std::fopen((dir_ + "/in.txt").c_str(), "rb");
        ASSERT_NE(run_settings().input_stream.file, nullptr);
    }
    // Runs the segmenter over `text` and gives one line per sentence (see lexicon_line).
    std::vector<std::string> sentences(const std::string& text, char letter = 'e')
    {
        set_input(text);
        std::vector<std::string> out;
        seg_init(seg_, 0, &run_settings().input_stream, make_dictyp(letter, 'W'), dictionary());
        // The guard caps a run at 1000 sentences, so a segmenter that never signals the end cannot
        // hang the test.
        for (int guard = 0; guard < 1000; ++guard) {
            uint16_t n = seg_get_sentence(seg_);
            // 0xFFFF is the segmenter's end-of-input result; any other value is the sentence's
            // word-position count passed to lexicon_line.
            if (n == 0xFFFF)
                break;
            // The line is read from seg_lexicon before the three per-sentence release calls that
            // follow.
            out.push_back(lexicon_line(n));
            seg_lexicon_release(seg_);
            dcache_clear();
            segi::free_owned_records(*seg_.sentence);
        }
        return out;
    }
    // Entries separated by blanks: the text, then "=key" when the record key differs; boundary
    // words by key; entries after the n word positions with their span in front, "[f-l]".
    std::string lexicon_line(int n)
    {
        std::string s;
        for (size_t i = 0; i < seg_.seg_lexicon.size(); ++i) {
            const SEGLEX& e = seg_.seg_lexicon[i];
            if (!s.empty())
                s += ' ';
            if (static_cast<int>(i) >= n)
                s += "[" + std::to_string(e.first) + "-" + std::to_string(e.last) + "]";
            // A null text counts as empty; an entry with no record or no key shows "?".
            std::string text = e.text ? e.text : "";
            std::string key = e.rec && e.rec->key ? e.rec->key : "?";
            if (text.empty())
                s += key;
            else if (text == key)
                s += text;
            else
                s += text + "=" + key;
        }
        return s;
    }
    // Called from TearDown, so it runs even after a failed assertion; the input file is closed
    // only when it is a file and was opened.
    void finish()
    {
        seg_lexicon_release(seg_);
        seg_release(seg_);
        if (run_settings().input_stream.kind == InputStream::File && run_settings().input_stream.file)
            std::fclose(run_settings().input_stream.file);
        // Resetting the stream keeps a closed FILE from being reused by the next test.
        run_settings().input_stream = InputStream{};
        if (dict_is_open())
            dclose();
        fscloseall();
    }
    std::string read(const std::string& name) { return kvtest::read_file(dir_ + "/" + name); }
    std::string dir_;
    SegmentState seg_;

  private:
    std::optional<kvtest::TempDir> temp_;
    std::optional<kvtest::ScopedCwd> cwd_;

  protected:
    // Counts the dictionaries built so far, naming each one's folder.
    int dicts_ = 0;
};

} // namespace segtest
