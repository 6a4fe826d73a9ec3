// Lexicon record values and list buffers from arbitrary bytes.
// Input: byte 0 selects the target; the rest is its data.
//   0: a record value: parsed, written again, parsed again; both parses must agree.
//   1: a list capacity (2 bytes) and items separated by '\n', written into a buffer of exactly
//      that capacity: the writer must stay inside it.
//   2: a word (up to 64 bytes) analysed and normalised against a small Arabic lexicon, and
//      normalised by the Farsi, Pashto and Latin variants: every call must end, and a
//      normalised word never grows.
//   3: a record value stored as it is under a word (bit 2 of byte 0: under a stem key), then
//      dumped into buffers of several sizes and to a stream: a dump stays inside its buffer and
//      a dump that fits says the same as the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <db_cxx.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "fuzz/fuzz_dir.h"
#include "lexicon/affix.h"
#include "lexicon/lexdump.h"
#include "lexicon/lexrecord.h"
#include "lexicon/lexsource.h"
#include "lexicon/lexstore.h"
#include "lexicon/normalizer.h"

namespace
{

// Built once per run: the lexicon file lives in a private folder removed at exit.
struct Analysers {
    std::string dir;
    lex::CLexicon arabic, pashto;
    lex::CPsProcessor processor;
    lex::CNormalizer arabicNorm, pashtoNorm, farsi, latin;
    Analysers()
    {
        dir = fuzz_dir();
        lex::BuildLexiconFromText("!language 1\n\\xE3\\xC7 | ATTRIB | Noun\n\\xC3\\xDF\\xE1 | ATTRIB | Verb\n"
                                  "\\xDF\\xCA\\xC7\\xC8 | ATTRIB | Noun\n\\xE3\\xC9 | ATTRIB | Noun\n",
                                  dir + "/ar.lex", nullptr);
        lex::BuildLexiconFromText("!language 99\n\\xD3\\xD1 | ATTRIB | Noun\n", dir + "/ps.lex", nullptr);
        arabic.Open(dir + "/ar.lex", 1, false);
        pashto.Open(dir + "/ps.lex", 99, false);
        arabicNorm.Create(1, &arabic, &processor, true);
        processor.Load(1, nullptr, &arabic, true, &arabicNorm);
        pashtoNorm.Create(99, &pashto, nullptr, true);
        farsi.Create(41, nullptr, nullptr, true);
        latin.Create(254, nullptr, nullptr, true);
    }
    ~Analysers()
    {
        arabic.Close();
        pashto.Close();
        ::unlink((dir + "/ar.lex").c_str());
        ::unlink((dir + "/ps.lex").c_str());
    }
};

void Analyse(std::string_view bytes)
{
    static Analysers a;
    std::string word(bytes.substr(0, 64));
    std::string stem, prefix, suffix;
    int32_t info = 0;
    a.processor.Check(word, stem, prefix, suffix, info, 1, false);
    std::vector<lex::PsResult> results;
    a.processor.CheckAll(word, results, false);
    for (lex::CNormalizer* n : {&a.arabicNorm, &a.pashtoNorm, &a.farsi, &a.latin}) {
        for (int mode : {lex::kModeWholeWord, lex::kModeStem}) {
            std::string w = word;
            n->Normalize(w, mode, false, 0);
            if (w.size() > word.size())
                std::abort();
        }
    }
}

// A writable lexicon whose records the dump target overwrites with raw values.
struct DumpTarget {
    std::string dir;
    lex::CLexicon lexicon;
    DumpTarget()
    {
        dir = fuzz_dir();
        lexicon.Create(dir + "/dump.lex", 1);
    }
    ~DumpTarget()
    {
        lexicon.Close();
        ::unlink((dir + "/dump.lex").c_str());
    }
};

void Dump(std::string_view value, bool stemKey)
{
    static DumpTarget t;
    const std::string word = stemKey ? lex::StemKey("w") : std::string("w");
    std::string k = word, v(value);
    Dbt key(k.data(), static_cast<u_int32_t>(k.size()));
    Dbt data(v.data(), static_cast<u_int32_t>(v.size()));
    if (!t.lexicon.Database() || t.lexicon.Database()->put(nullptr, &key, &data, 0) != 0)
        return;
    t.lexicon.Load(lex::kInfoKey); // the next load reads the new value
    char* streamed = nullptr;
    size_t streamedSize = 0;
    FILE* mem = open_memstream(&streamed, &streamedSize);
    if (!mem)
        return;
    const bool printed = lex::PrintRecord(t.lexicon, mem, word);
    std::fclose(mem);
    std::string text(streamed ? streamed : "", streamedSize);
    std::free(streamed);
    for (size_t size : {size_t(1), size_t(17), size_t(300), size_t(1) << 16}) {
        std::vector<char> buffer(size + 16, '\x7f');
        const bool ok = lex::DumpRecord(t.lexicon, buffer.data(), static_cast<int>(size), word);
        if (ok && std::memchr(buffer.data(), 0, size) == nullptr)
            std::abort();
        for (size_t i = size; i < buffer.size(); ++i)
            if (buffer[i] != '\x7f')
                std::abort();
        if (ok != printed && ok)
            std::abort();
        // The two forms differ only in the stem key's header.
        if (ok && !stemKey && text != buffer.data())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 4 == 3) {
        Dump(in, (data[0] & 4) != 0);
        return 0;
    }
    if (data[0] % 4 == 2) {
        Analyse(in);
        return 0;
    }
    if (data[0] % 4 == 0) {
        std::vector<lex::Field> first, second;
        if (!lex::ParseRecord(in, first))
            return 0;
        const std::string again = lex::SerializeRecord("w", first);
        if (!lex::ParseRecord(again, second) || second.size() != first.size())
            std::abort();
        for (size_t i = 0; i < first.size(); ++i) {
            const bool valueType = lex::IsValueType(first[i].type);
            if (second[i].type != first[i].type || (!valueType && second[i].bytes != first[i].bytes))
                std::abort();
        }
        return 0;
    }
    if (in.size() < 2)
        return 0;
    const size_t capacity = static_cast<uint8_t>(in[0]) | static_cast<size_t>(static_cast<uint8_t>(in[1]))
                                                              << 8;
    std::vector<char> buffer(capacity < 3 ? 3 : capacity);
    buffer[0] = 1;
    buffer[1] = in[0];
    buffer[2] = in[1];
    lex::ListWriter writer(buffer.data(), ';');
    std::string_view items = in.substr(2);
    while (!items.empty()) {
        size_t nl = items.find('\n');
        writer.Add(items.substr(0, nl).substr(0, lex::kListItemMax));
        if (nl == std::string_view::npos)
            break;
        items.remove_prefix(nl + 1);
    }
    if (writer.Ok() && std::memchr(buffer.data(), 0, buffer.size()) == nullptr)
        std::abort();
    return 0;
}
