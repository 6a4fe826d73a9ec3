// Streams (target text mode, handle targets, write and read failures) and the word-status file,
// in process and through morvel as a program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "engine/segment/vocab.h"
#include "engine/tests/segment_testutil.h"

using segtest::SegStop;
using segtest::SegTest;

namespace
{

using Streams = SegTest;

TEST_F(Streams, FileTargetIsTextModeAndHandleTargetIsRaw)
{
    struct Case {
        std::string bytes, file_kind, handle_kind;
    };
    std::vector<Case> cases = {
        {"a\nb", "a\r\nb", "a\nb"},
        {"x\ny\nz\n", "x\r\ny\r\nz\r\n", "x\ny\nz\n"},
        // a newline taken as a trail byte ends no line, but a text-mode file still gets its CR
        {"\x81\n\n", "\x81\r\n\r\n", "\x81\n\n"},
        {"\xE4\nb", "\xE4\r\nb", "\xE4\nb"},
        {"ab\xE4", "ab\xE4", "ab\xE4"}, // a lead byte at the end stands alone
        {"", "", ""},
    };
    // more than the file target's buffer holds, so its writes cross a buffer's end
    std::string lines, file_lines;
    for (int i = 0; i < 30000; ++i) {
        lines += "line " + std::to_string(i) + "\n";
        file_lines += "line " + std::to_string(i) + "\r\n";
    }
    cases.push_back({lines, file_lines, lines});
    for (const Case& c : cases) {
        std::string file = dir_ + "/file.out", handle = dir_ + "/handle.out";
        std::fclose(std::fopen(handle.c_str(), "wb")); // a handle target must exist already
        ASSERT_TRUE(seg_open_target(seg_, file.c_str()));
        target_write(seg_, c.bytes.data(), static_cast<int>(c.bytes.size()));
        seg_release(seg_);
        ASSERT_TRUE(seg_open_target(seg_, ("@" + handle).c_str()));
        ASSERT_EQ(seg_.target_stream->kind, STREAMREC::Handle);
        target_write(seg_, c.bytes.data(), static_cast<int>(c.bytes.size()));
        seg_close_handle_streams(seg_);
        EXPECT_EQ(seg_.target_stream, nullptr);
        EXPECT_EQ(read("file.out"), c.file_kind);
        EXPECT_EQ(read("handle.out"), c.handle_kind);
    }
}

TEST_F(Streams, TargetsThatCannotBeOpenedStopTheRun)
{
    open_dict("");
    set_input("one.");
    for (std::string name : {"@" + dir_ + "/missing-pipe", dir_ + "/no/such/folder/t.out"}) {
        run_settings().target_output_name = name;
        try {
            seg_init(seg_, 0, &run_settings().input_stream, make_dictyp('e', 'W'), dictionary());
            FAIL() << name;
        } catch (const SegStop& s) {
            // The message names the file and why it could not be opened.
            EXPECT_EQ(s.text, "seg_init> error opening target output file " + name +
                                  " (No such file or directory)\n");
        }
        seg_release(seg_);
    }
}

TEST_F(Streams, FailedTargetWriteStopsTheRun)
{
    // The file target is buffered: a full disk stops the run at the write that fills the buffer,
    // or, for text that never fills it, at the close, never silently.
    for (size_t bytes : {size_t(5), size_t(1) << 18}) {
        SCOPED_TRACE(bytes);
        ASSERT_TRUE(seg_open_target(seg_, "/dev/full"));
        const std::string text(bytes, 'a');
        bool stopped = false;
        try {
            target_write(seg_, text.data(), static_cast<int>(text.size()));
            seg_release(seg_);
        } catch (const SegStop& s) {
            EXPECT_EQ(s.text, "File I/O - /dev/full: the disk is full"); // the file given, and why
            stopped = true;
        }
        EXPECT_TRUE(stopped) << "a full disk passed";
        try {
            seg_release(seg_); // the run's clean-up after the stop
        } catch (const SegStop&) {
        }
        EXPECT_EQ(seg_.target_stream, nullptr);
    }
}

TEST_F(Streams, ReadErrorsStopTheRunAndAClosedPipeEndsTheInput)
{
    // a folder opened as a file: reading fails with EISDIR
    run_settings().input_stream.kind = InputStream::File;
    run_settings().input_stream.file = std::fopen(dir_.c_str(), "rb");
    ASSERT_NE(run_settings().input_stream.file, nullptr);
    EXPECT_THROW(seg_input_byte(seg_), SegStop);
    std::fclose(run_settings().input_stream.file);
    seg_release(seg_);

    run_settings().input_stream.kind = InputStream::Handle;
    run_settings().input_stream.fd = ::open(dir_.c_str(), O_RDONLY);
    try {
        seg_input_byte(seg_);
        FAIL() << "a failed handle read passed";
    } catch (const SegStop& s) {
        EXPECT_EQ(s.text, "\nRead error on input file \"" + run_settings().input_name + "\": Is a directory");
    }
    ::close(run_settings().input_stream.fd);
    seg_release(seg_);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    run_settings().input_stream.fd = p[0];
    std::thread writer([&] {
        ssize_t w = ::write(p[1], "ab", 2);
        (void)w;
        ::close(p[1]);
    });
    EXPECT_EQ(seg_input_byte(seg_), 'a');
    EXPECT_EQ(seg_input_byte(seg_), 'b');
    EXPECT_EQ(seg_input_byte(seg_), 26);
    EXPECT_EQ(seg_input_byte(seg_), 26);
    writer.join();
    ::close(p[0]);
    run_settings().input_stream = InputStream{};
}

// ---- the word-status table ------------------------------------------------------------------

TEST(VocabTable, NotesStatusesAndCoverage)
{
    SegmentState seg_;
    run_settings().run_mode = 'P';
    run_settings().generation_mode = 0;
    seg_lexicon_release(seg_);
    ASSERT_EQ(vocab_init(seg_, 5), 1);
    EXPECT_EQ(vocab_note("walked", 1, "VERBn"), 1);
    EXPECT_EQ(vocab_note("walk", 1, "VERBb"), 1);
    EXPECT_EQ(vocab_flags(2), 3);
    EXPECT_EQ(vocab_test(2), 1);
    EXPECT_EQ(vocab_note("x", 2, "NOUNb"), 1);
    EXPECT_EQ(vocab_flags(3), 2);
    EXPECT_EQ(vocab_test(3), 0);
    const std::string long_word(60, 'w');
    EXPECT_EQ(vocab_note(long_word.c_str(), 3, "N"), 1);
    EXPECT_EQ(vocab_flags(4), 3);
    EXPECT_EQ(vocab_note("x", 5, "N"), 0); // outside the sentence
    EXPECT_EQ(vocab_note(nullptr, 1, "N"), 0);

    EXPECT_EQ(vocab_span_covered(2, 3), 0);
    vocab_mark_span(2, 3);
    EXPECT_EQ(vocab_span_covered(2, 3), 1);
    EXPECT_EQ(vocab_span_covered(3, 2), 1);
    EXPECT_EQ(vocab_span_covered(0, 2), 0);
    EXPECT_EQ(vocab_flags(2), 3 | static_cast<int>(VOCAB_COVERED));
    vocab_flush(seg_);
    EXPECT_EQ(vocab_flags(2), -1);
    EXPECT_EQ(vocab_note("x", 1, "N"), 0); // no table after the flush
}

// ---- morvel in vocabulary-search mode -------------------------------------------------------

std::string morvel_path()
{
    return std::string(KV_BINARY_DIR) + "/engine/main/morvel";
}

int run_morvel(const std::vector<std::string>& args)
{
    kvtest::RunOptions o;
    o.program = morvel_path();
    return kvtest::run_program(args, o).exit_code;
}

using VocabRun = SegTest;

TEST_F(VocabRun, WritesTheWordStatusFileExactlyAndExtendsIt)
{
    ASSERT_EQ(access(morvel_path().c_str(), X_OK), 0) << morvel_path() << " is not built";
    open_dict(segtest::english_words());
    finish();
    std::string dict = dictasm_dict_path(dir_ + "/d1", "fix");
    std::ofstream(dir_ + "/in.txt", std::ios::binary)
        << "The dog runs.  Zebras graze " << std::string(60, 'w')
        << "\r\nwell, one exam-\nple.\r\n\r\nThe dog runs.\r\n";
    ASSERT_EQ(run_morvel({"morvel", dict, "veu", "in.txt", "0", "1", "0", "A", "out.ic"}), 0);
    const std::string block = "\r\nZebras graze " + std::string(60, 'w') + "\r\n3 Zebras\r\n3 graze\r\n3 " +
                              std::string(51, 'w') + "\r\n" +
                              "\r\nwell, one exam- ple.\r\n3 exam\r\n3 ple\r\n";
    EXPECT_EQ(read("out.ic"), block);
    EXPECT_EQ(read("src.out"),
              "000000000  The dog runs.000000013    Zebras graze " + std::string(60, 'w') +
                  "000000088  \r\nwell, one exam-\r\nple.000000109  \r\n\r\nThe dog runs.000000124  \r\n");
    struct stat st;
    EXPECT_NE(stat((dir_ + "/tar.out").c_str(), &st), 0) << "no target in vocabulary search";

    ASSERT_EQ(run_morvel({"morvel", dict, "veu", "in.txt", "0", "1", "0", "A", "out.ic"}), 0);
    EXPECT_EQ(read("out.ic"), block + block);

    // a word-status file that cannot be made ends the run instead of passing for an empty result
    EXPECT_EQ(run_morvel({"morvel", dict, "veu", "in.txt", "0", "1", "0", "A", "no/such/folder/out.ic"}), 1);
}

} // namespace
