// Segments arbitrary text in one of the engine's languages over a small dictionary written at
// start. The first byte chooses the language letter; the rest is the input text. Fatal stops of
// the segmenter (a missing class record, a word table that is full) are expected and caught;
// any crash, hang or sanitizer report is a bug.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/settings.h"
#include "engine/segment/korean.h"
#include "engine/segment/seg_internal.h"
#include "engine/segment/segment.h"
#include "engine/store/dict.h"
#include "engine/store/kfs.h"
#include "tools/dictasm.h"
#include "fuzz/fuzz_dir.h"
#include "engine/base/wiring.h"
#include "engine/main/engine.h"

namespace
{

// One letter per language; data[0] % 8 picks among these eight characters, and setup writes
// records for each.
const char kLetters[] = "ecjkaput";

// Thrown by stop, the segmenter's fatal hook, so that a fatal stop unwinds to the catch in
// LLVMFuzzerTestOneInput and the process goes on.
struct Stop {
};
[[noreturn]] void stop(const char*)
{
    throw Stop{};
}

// Writes the dictionary source, assembles it as "fz" in the private folder, opens it, installs the
// engine wiring with stop as the fatal hook, and sends output to /dev/null; any failure returns
// false and every input then does nothing.
bool setup()
{
    std::string dir = fuzz_dir();
    std::string src;
    for (const char* l = kLetters; *l; ++l) {
        // For letter e, the first name yields the line eX core "BOS": one class record per name
        // for each language.
        for (const char* n : {"BOS",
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
                              "SPCPUNC",
                              "SPCPUNC-/"})
            src += std::string(1, *l) + "X core \"" + n + "\"\n";
        // Word records that include a capitalised pair (John, john) and an abbreviation with
        // periods.
        src += std::string(1, *l) + "W core the\n" + std::string(1, *l) + "W core U.S.A.\n" +
               std::string(1, *l) + "W core John\n" + std::string(1, *l) + "W core john\n";
    }
    if (!dictasm_build(src, dir, "fz").ok)
        return false;
    std::string p = dictasm_dict_path(dir, "fz");
    // dinit takes a char pointer, so the path is copied into a NUL-terminated buffer it can take.
    std::vector<char> name(p.begin(), p.end());
    name.push_back(0);
    if (!dinit(name.data(), "r", 1))
        return false;
    EngineWiring w = engine_wiring();
    w.seg_fatal = stop;
    if (!wiring_install(w).empty())
        return false;
    run_settings().run_mode = 'P';
    // the sentence lines go to standard output; nothing is to be seen there
    if (!std::freopen("/dev/null", "w", stdout))
        return false;
    run_settings().target_output_name = "/dev/null";
    korean_init();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Setup runs once, on the first input.
    static bool ready = setup();
    if (!ready || size == 0)
        return 0;
    static SegmentState seg;
    char letter = kLetters[data[0] % 8];
    // The text after byte 0 is read as a stream; a one-byte input reads /dev/null, so the
    // segmenter sees an empty input.
    FILE* in =
        size > 1 ? fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb") : std::fopen("/dev/null", "rb");
    if (!in)
        return 0;
    run_settings().input_stream.kind = InputStream::File;
    run_settings().input_stream.file = in;
    run_settings().word_dictyp = make_dictyp(letter, 'W');
    try {
        seg_init(seg, 0, &run_settings().input_stream, run_settings().word_dictyp, dictionary());
        // 0xFFFF ends the input; the cap of 100000 sentences bounds the loop, and each sentence's
        // lexicon, cache and owned records are released before the next.
        for (int n = 0; n < 100000 && seg_get_sentence(seg) != 0xFFFF; ++n) {
            seg_lexicon_release(seg);
            dcache_clear();
            segi::free_owned_records(*seg.sentence);
        }
    } catch (const Stop&) {
    }
    // Reached after a normal end and after a Stop alike, so the static segment state starts each
    // input released.
    seg_lexicon_release(seg);
    seg_release(seg);
    dcache_clear();
    segi::free_owned_records(*seg.sentence);
    std::fclose(in);
    // The closed stream is dropped from the settings, so nothing later reaches it.
    run_settings().input_stream = InputStream{};

    // For Korean only: size - 1 bytes are copied into a buffer of size bytes and closed with a NUL
    // (size 5 copies 4 bytes and sets text[4]); the parts kstr2pts builds are converted, then the
    // raw bytes go to kpts2sbl directly.
    if (letter == 'k') {
        char* text = static_cast<char*>(std::malloc(size));
        std::memcpy(text, data + 1, size - 1);
        text[size - 1] = 0;
        if (char* parts = kstr2pts(text)) {
            kpts2sbl(parts);
            std::free(parts);
        }
        char* raw = static_cast<char*>(std::malloc(size));
        std::memcpy(raw, data + 1, size - 1);
        raw[size - 1] = 0;
        kpts2sbl(raw);
        std::free(raw);
    }
    return 0;
}
