// The four stages of the sentence loop. main receives all four before it starts. A loop run
// without one of them (the loop's own tests) gets a named stand-in (stand_ins.cpp) in its place,
// which does nothing and says so in the trace (debug levels 1 to 7) the first time it runs, so
// that nothing is skipped silently.
#pragma once
#include <cstdint>
#include <string>

#include "engine/base/settings.h"

class Dictionary;
class EngineRun;

constexpr uint16_t kEndOfInput = 0xFFFF;
constexpr uint16_t kSentenceAbandoned = 7;

// Reads the input into sentences.
class Segmenter
{
  public:
    virtual ~Segmenter() = default;
    virtual const char* name() const = 0;
    // The run whose structures the stage works on, before anything else (a stage of the loop's
    // own tests may keep none).
    virtual void attach(EngineRun& /*run*/) {}
    // Start-up, in this order: the Korean library (a language letter is 'k'), the word-status
    // file (mode V), then the input (not in mode S; the target output is created here) read
    // against the run's dictionary.
    virtual void korean_init() = 0;
    virtual void vocab_open() = 0;
    virtual uint16_t start(uint16_t tens, InputStream* in, uint16_t dictyp, Dictionary& dict) = 0;
    // The next sentence: 1, or kEndOfInput at the end of the input.
    virtual uint16_t read_sentence() = 0;
    // End of run: handle-kind output streams closed before the clean-up.
    virtual void close_handle_streams() = 0;
    // False while the input is read one line per sentence (a dictionary without the source
    // language's sentence tables): such sentences have no words to parse.
    virtual bool reads_words() const { return true; }
    // The sentence just read when it is markup and marks only: written as it stands, untranslated.
    virtual bool verbatim_sentence(std::string& /*text*/) { return false; }
    // The source text of the sentence just read (its words and marks), empty when unknown.
    virtual std::string sentence_source() { return {}; }
};

// Parses each sentence over the chart and chooses the parse that goes on.
class Parser
{
  public:
    virtual ~Parser() = default;
    virtual const char* name() const = 0;
    virtual void attach(EngineRun& /*run*/) {} // as the segmenter's
    // Start-up, in this order. The first is handed the run's dictionary: the parse reads it.
    virtual void init_label_ids(Dictionary& dict) = 0;
    virtual void string_patterns_clear() = 0;
    virtual uint32_t pred_symbol(int target) = 0; // the source (0) or target (1) PRED
    virtual void topdown_reset() = 0;
    virtual void rules_down_load() = 0;
    // End of run (and a failed mode-S start).
    virtual void string_patterns_free() = 0;
    // Reads and parses the next sentence (analysis) or gives the target structure's elements their
    // readings (generation_mode 1). kEndOfInput at the end of the input, kSentenceAbandoned when
    // the sentence was abandoned, else a status. A failure inside may call sentence_abort.
    virtual uint16_t parse_sentence(uint16_t units, uint16_t tens) = 0;
    // The chosen complete edge, 0 for no parse (a negative value is a failure status).
    virtual int choose_parse() = 0;
    virtual void guide_word_uses(int edge) = 0;
    // Values for the progress lines of mode P.
    virtual int complete_parse_count() = 0;
    virtual void complete_parse_count_reset() = 0;
    virtual int word_readings() = 0;
};

// Turns the chosen parse into the target structure (Sarpdag) and orders it into elements.
class Transfer
{
  public:
    virtual ~Transfer() = default;
    virtual const char* name() const = 0;
    virtual void attach(EngineRun& /*run*/) {}    // as the segmenter's
    virtual void start(Dictionary& dict) = 0;     // start-up: transfer reads the run's dictionary
    virtual void choice_memo_create() = 0;        // start-up with option_word 0x40
    virtual uint16_t load_stored_dag() = 0;       // mode S: Sarpdag and its elements; 1 ok
    virtual uint16_t build_sarpdag(int edge) = 0; // 0: transfer failed
    // Sarpdag := the edge's DAG, out of the arena; false when it is too large to copy.
    virtual bool copy_sarpdag(int edge) = 0;
    virtual int order_sarpdag() = 0; // element count, or -1 for a cycle
    virtual void free_sarpdag_elements() = 0;
};

// Writes the target sentence from the elements that received their readings.
class Generator
{
  public:
    virtual ~Generator() = default;
    virtual const char* name() const = 0;
    virtual void attach(EngineRun& /*run*/) {} // as the segmenter's
    virtual void start(Dictionary& dict) = 0;  // start-up: generation reads the run's dictionary
    virtual void emit_translation() = 0;
};

struct EngineStages {
    Segmenter* segmenter = nullptr;
    Parser* parser = nullptr;
    Transfer* transfer = nullptr;
    Generator* generator = nullptr;
};

// The segmenter over engine/segment (segment_stage.cpp). A dictionary without the sentence
// tables of its source language is read one line per sentence.
Segmenter& segment_stage();

// Stand-ins for stages left out. The parser reads each sentence through the segmenter
// and finds no parse; in mode S it hands on the stored structure once; in generation it does
// nothing. The transfer builds nothing, the generator writes nothing.
Parser& stand_in_parser(Segmenter& segmenter);
Transfer& stand_in_transfer();
Generator& stand_in_generator();

// The trace line a stand-in shows the first time it runs, once per stage and run.
void stand_in_notice(const char* stage);
