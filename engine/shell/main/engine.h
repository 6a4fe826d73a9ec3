// The sentence loop's interface to the stages that read, parse, transfer and generate sentences,
// and main's own entry.
#pragma once
#include <cstdint>

#include "engine/shell/base/settings.h"

constexpr uint16_t kEndOfInput = 0xFFFF;
constexpr uint16_t kSentenceAbandoned = 7;

// Reads and parses the next sentence (analysis) or gives the target structure's elements their
// readings (generation_mode 1). Returns kEndOfInput at the end of the input, kSentenceAbandoned
// when its sentence was abandoned, else a status. A failure inside may call sentence_abort.
using ParseSentenceFn = uint16_t (*)(uint16_t units, uint16_t tens);
void parse_sentence_install(ParseSentenceFn fn);
uint16_t parse_sentence(uint16_t units, uint16_t tens);

// Steps of the sentence loop and of start-up that later parts supply; a null step is skipped
// (choose_parse null counts as "no parse"). Installed before engine_run.
struct EngineSteps {
    // start-up
    void (*korean_init)() = nullptr;
    void (*choice_memo_create)() = nullptr; // option_word 0x40
    void (*init_label_ids)() = nullptr;     // also sets start_symbol to the source PRED
    void (*string_patterns_clear)() = nullptr;
    void (*string_patterns_free)() = nullptr;
    uint16_t (*load_stored_dag)() = nullptr; // mode S: Sarpdag and its elements; 1 ok
    void (*topdown_reset)() = nullptr;
    void (*vocab_open)() = nullptr;
    void (*rules_down_load)() = nullptr;
    uint16_t (*seg_init)(uint16_t tens, InputStream* in, uint16_t dictyp) = nullptr;
    uint32_t (*pred_symbol)(int target) = nullptr; // the source (0) or target (1) PRED
    // per sentence
    int (*choose_parse)() = nullptr;
    void (*guide_word_uses)(int edge) = nullptr;
    uint16_t (*build_sarpdag)(int edge) = nullptr;
    void (*copy_sarpdag)(int edge) = nullptr; // Sarpdag := the edge's DAG, copied out of the arena
    int (*order_sarpdag)() = nullptr;         // element count, or -1 for a cycle
    void (*emit_translation)() = nullptr;
    void (*free_sarpdag_elements)() = nullptr;
    // values for the progress lines of mode P
    int (*complete_parse_count)() = nullptr;
    void (*complete_parse_count_reset)() = nullptr;
    int (*word_readings)() = nullptr;
    // end of run
    void (*close_handle_streams)() = nullptr;
};
extern EngineSteps engine_steps;

// Opens the dictionary: dinit(name, mode, letters) of the dictionary interface. Installed by main
// once the dictionary interface exists; returns 1 on success (and prints its own message on failure).
using DictOpenFn = uint16_t (*)(const char* name, const char* mode, uint16_t letters);
extern DictOpenFn dict_open;

// main's work: reads the command line (prompting for missing leading arguments), starts up, runs
// the loop and ends the process with its exit code.
[[noreturn]] void engine_main(int argc, char** argv);

// The segmenter's place in the loop (segment_stage.cpp). The first parse_sentence: reads a sentence
// through the segmenter and, in mode V, notes each word position that only a word class covers, as
// the lexical edges will.
uint16_t segment_parse_sentence(uint16_t units, uint16_t tens);
// Installs seg_init, vocab_open, korean_init, the handle-stream close and the sentence source.
void segment_install();
