// The engine's start-up, sentence loop and end of run.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/chart/chartarr.h"
#include "engine/base/conutil.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/release_hooks.h"
#include "engine/base/settings.h"
#include "engine/base/stageclock.h"
#include "engine/main/cmdline.h"
#include "engine/main/engine.h"
#include "engine/segment/segment.h"
#include "engine/store/dict.h"
#include "engine/store/dict_location.h"
#include "engine/store/kfs.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace
{

EngineStages stage; // complete before start_up runs

// ---- reading the command line ---------------------------------------------------------------

const char kUsage[] =
    "morvel: the translation engine: translates a text file sentence by sentence with a compiled\n"
    "dictionary (vyrctl translate runs it for you, with the conversions around it).\n"
    "usage: morvel DICT MODE INPUT DEBUG DIRECTION [OPTIONS [CATEGORIES [OUTPUT [OUTFLAG [SWITCHES]]]]]\n"
    "Translates (T), parses (P, or G with word-use guidance), generates from a DAG (S) or lists the\n"
    "unknown words (V) of INPUT, one sentence at a time, with the dictionary DICT.\n"
    "  MODE       the mode letter, then the source and target language letters, e.g. teu\n"
    "  INPUT      the text file; @NAME reads an existing file or pipe\n"
    "  DEBUG      digits: 10000 parser tables off, thousands pedantic level, hundreds quiet mode,\n"
    "             tens and units debug levels (units 9 writes a trace file)\n"
    "  DIRECTION  1 left to right, 0 right to left\n"
    "  OUTPUT     the translation (default tar.out; mode V: unfwrds.log, appended to)\n"
    "  OPTIONS    option bits, decimal (default 0): 4 offer equally good parses, 8 word choice\n"
    "             offers its alternatives, 64 remember word choices, 128 the -POP parser tables,\n"
    "             256 the word-preference model\n"
    "  CATEGORIES subject categories, comma-separated (e.g. TECH,GENERAL); default A\n"
    "  OUTFLAG    decimal (default 0); not 0: the dictionary's notes on a chosen word are written\n"
    "             beside it in the translation\n"
    "  SWITCHES   up to three digits (default none): any digit not 0 writes stats.prn, a first\n"
    "             digit 1 also the word-choice trace wrdtrn.prn\n"
    "Arguments 1 to 5 that are missing are asked for at the prompt.\n"
    "Exit status: 0 at the end of input, 1 on a failed start or a fatal stop, 2 an argument given\n"
    "on the command line is not valid.\n"
    "Example (Urdu to English with the installed pair; from the repository's folder after ./run.sh):\n"
    "  cmake --install build --prefix inst   # the installed system, once\n"
    "  mkdir -p out\n"
    "  build/tools/textconv --pair 32:9 --sentences --to windows-1256 data/ye/demo/story.ur out/engine.txt\n"
    "  inst/tools/morvel inst/UrEn/vada tye out/engine.txt 1000 1 0 GENERAL out/story.en\n";

// Arguments given on the command line that the engine would read as 0 or drop are refused before
// anything runs (typed answers at the prompt keep their lenient reading).
void refuse_bad_arguments(int argc, char** argv)
{
    auto refuse = [](const std::string& why) {
        std::fprintf(stderr, "morvel: %s (morvel --help explains the arguments)\n", why.c_str());
        engine_exit(2);
    };
    // The arguments go by position, and none has the shape of an option: one that has is a mistake
    // to name, not a dictionary, mode or number to blame for it.
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-' && argv[i][1] == '-' && std::isalpha(static_cast<unsigned char>(argv[i][2])))
            refuse(std::string(argv[i]).substr(0, 40) +
                   ": an unknown option; the engine's arguments go by position");
    if (argc > 11)
        refuse("too many arguments: " + std::to_string(argc - 1) + " given, at most 10");
    const struct {
        int at;
        const char* name;
    } numbers[] = {{4, "DEBUG"}, {5, "DIRECTION"}, {6, "OPTIONS"}, {9, "OUTFLAG"}, {10, "SWITCHES"}};
    for (const auto& n : numbers) {
        if (n.at >= argc)
            break;
        const char* text = argv[n.at];
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(text, &end, 10);
        bool digits =
            n.at == 10 ? std::strspn(text, "0123456789") == std::strlen(text) : end != text && !*end;
        if (!*text || !digits || errno == ERANGE || v < -32768 || v > 65535)
            refuse(std::string(n.name) + " is a number; '" + std::string(text).substr(0, 40) +
                   (std::strlen(text) > 40 ? "...'" : "'") + " is not one");
    }
}

// "Open error on input file" and its kin, with the name the user gave.
std::string about_input(const char* what)
{
    return std::string(what) + " \"" + run_settings().input_name + "\"";
}

[[noreturn]] void no_more_input()
{
    fatal_exit("No more input while prompting for a missing argument.");
}

std::string prompt_word(const char* prompt)
{
    write_output_line(prompt);
    char buf[256] = {0};
    if (con_scanf("%255s%*c", buf) < 0)
        no_more_input();
    return buf;
}

int16_t prompt_number(const char* prompt)
{
    write_output_line(prompt);
    short v = 0;
    if (con_scanf("%hd%*c", &v) < 0)
        no_more_input();
    return v;
}

void set_source_context()
{
    run_settings().generation_mode = 0;
    run_settings().word_dictyp =
        static_cast<uint16_t>(static_cast<uint8_t>(run_settings().source_letter) | ('W' << 8));
    run_settings().start_symbol = stage.parser->pred_symbol(0);
}

void set_target_context()
{
    run_settings().generation_mode = 1;
    run_settings().word_dictyp =
        static_cast<uint16_t>(static_cast<uint8_t>(run_settings().target_letter) | ('W' << 8));
    run_settings().start_symbol = stage.parser->pred_symbol(1);
}

// Arabic-script text in UTF-8 read as code page 1256 comes out as no words at all, and the run
// would look like a success. Text in the code page is never well-formed UTF-8 with such letters.
bool arabic_script_utf8(FILE* f)
{
    unsigned char buf[65536];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::rewind(f);
    bool arabic = false;
    for (size_t i = 0; i < n;) {
        const plat::utf8::Char c = plat::utf8::next(buf + i, n - i);
        if (c.kind == plat::utf8::Char::cut) // cut by the sample's end
            break;
        if (c.kind == plat::utf8::Char::bad)
            return false;
        arabic |= c.value >= 0x600 && c.value <= 0x6FF;
        i += c.length;
    }
    return arabic;
}

void open_input()
{
    if (run_settings().run_mode == 'S') {
        plat::console_write("!sarping\n");
        return;
    }
    plat::console_printf("input file: \"%s\"\n", run_settings().input_name.c_str());
    if (run_settings().input_name[0] == '@') {
        plat::console_write("reading from pipe\n");
        int fd = ::open(run_settings().input_name.c_str() + 1, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            fatal_exit((about_input("Open error on input file") + ": " + std::strerror(errno)).c_str());
        run_settings().input_stream.kind = InputStream::Handle;
        run_settings().input_stream.fd = fd;
        return;
    }
    FILE* f = std::fopen(run_settings().input_name.c_str(), "rb"); // text mode is the reader's
    if (!f) // the cause too: a file this user may not read is no missing one
        fatal_exit((about_input("Open error on input file") + ": " + std::strerror(errno)).c_str());
    if (run_settings().source_letter != 'k' && arabic_script_utf8(f)) {
        std::fclose(f);
        fatal_exit(("UTF-8 text, but the pair reads code page 1256: " + about_input("input file")).c_str());
    }
    run_settings().input_stream.kind = InputStream::File;
    run_settings().input_stream.file = f;
}

void discard_fs_errlog()
{
    std::free(fs_errlog_print(2));
}

void dict_cache_clear_hook(void* dict)
{
    static_cast<Dictionary*>(dict)->cache_clear();
}

void dict_close_hook(void* dict)
{
    Dictionary& d = *static_cast<Dictionary*>(dict);
    if (d.is_open())
        d.close();
}

// A name as the user can find it from anywhere: the name alone would not say which folder.
std::string shown_path(const std::string& name)
{
    if (name.empty() || name[0] == '/')
        return name;
    std::vector<char> cwd(PATH_MAX + 1);
    return ::getcwd(cwd.data(), cwd.size()) ? std::string(cwd.data()) + "/" + name : name;
}

// The dictionary's files as the run opened them: its stat file, master and members.
std::vector<std::string> dictionary_files;

void open_dictionary(Dictionary& dict, uint16_t letters)
{
    release_hook_register(ReleaseStep::FsErrlogDiscard, discard_fs_errlog);
    release_hook_register(ReleaseStep::FrehpsCacheClear, dict_cache_clear_hook, &dict);
    release_hook_register(ReleaseStep::EndDictClose, dict_close_hook, &dict);
    release_hook_register(ReleaseStep::EndFsErrlogDiscard, discard_fs_errlog);
    // A record read as missing from a damaged dictionary would come out as wrong text: stop.
    dict.on_damage([](const char* dict, const char* what) {
        std::fflush(stdout);
        std::fprintf(stderr, "morvel: dictionary '%s' is damaged: %s\n", shown_path(dict).c_str(), what);
        fatal_exit("the dictionary is damaged");
    });
    const std::string name = run_settings().dictionary_name;
    // The interface's lines name neither the file nor the reason: one line that does.
    auto cannot_open = [&](const std::string& why) {
        std::fflush(stdout);
        std::fprintf(stderr, "morvel: the dictionary %s cannot be opened: %s\n", shown_path(name).c_str(),
                     why.c_str());
        engine_exit(1);
    };
    // A damaged stat file is said before the interface's own lines about a failed opening.
    if (std::string damage = dict_stat_damage(shown_path(name)); !damage.empty())
        cannot_open(damage);
    if (!wiring().dict_open(dict, name.c_str(), "r", letters))
        cannot_open(dict_open_problem(shown_path(name)));
    std::string dir, base;
    dictionary_files = fs_file_paths(dict.file_system());
    dictionary_files.push_back(plat::resolve_ci(dict_stat_name(name, dir, base)));
}

// The stage-times file is opened before the run writes anything; one the run reads or writes is
// refused, as an output that is the input is.
void open_stage_times()
{
    std::vector<StageTimesGuard> guarded;
    auto behind = [](const std::string& name) { return name[0] == '@' ? name.substr(1) : name; };
    if (run_settings().run_mode != 'S')
        guarded.push_back({behind(run_settings().input_name), "the input file"});
    if (run_settings().run_mode == 'V') {
        guarded.push_back({run_settings().word_status_name, "the word-status file"});
        guarded.push_back({source_output_name(), "the sentence file"});
    } else {
        guarded.push_back({behind(run_settings().target_output_name), "the output file"});
    }
    if (!run_settings().trace_file_name.empty())
        guarded.push_back({run_settings().trace_file_name, "the trace file"});
    for (const std::string& file : dictionary_files)
        guarded.push_back({file, "a file of the dictionary"});
    if (std::string why = stage_times_open(guarded); !why.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "morvel: %s\n", why.c_str());
        engine_exit(2);
    }
}

const char* mode_word()
{
    switch (run_settings().run_mode) {
    case 'P':
        return "PARSE";
    case 'S':
        return "SARP";
    case 'T':
        return "TRANSLATE";
    default:
        return "VOCAB. SEARCH";
    }
}

// Writes the settings for diagnosis when MORVEL_SETTINGS_DUMP names a file.
void dump_settings()
{
    const char* path = std::getenv("MORVEL_SETTINGS_DUMP");
    if (!path || !*path)
        return;
    FILE* f = std::fopen(path, "w");
    if (!f)
        return;
    std::fprintf(f,
                 "dictionary=%s\nmode=%c\nguide=%u\nsource=%c\ntarget=%c\nword_dictyp=%04X\ninput=%s\n"
                 "tables=%u\npedantic=%u\nquiet=%u\ntens=%u\nunits=%u\ntrace=%u\ntrace_file=%s\n"
                 "direction=%u\noption_word=%u\ncategories=%s\ntarget_output=%s\nword_status=%s\n"
                 "output_flag=%u\nswitch_mask=%02X\ngeneration_mode=%u\nvocab=%u\n",
                 run_settings().dictionary_name.c_str(), run_settings().run_mode, run_settings().guide_flag,
                 run_settings().source_letter ? run_settings().source_letter : '-',
                 run_settings().target_letter ? run_settings().target_letter : '-',
                 run_settings().word_dictyp, run_settings().input_name.c_str(), run_settings().tables_enabled,
                 run_settings().pedantic_level, run_settings().quiet_level, run_settings().debug_tens,
                 run_settings().debug_units, run_settings().trace_flag,
                 run_settings().trace_file_name.c_str(), run_settings().direction, run_settings().option_word,
                 run_settings().subject_categories.c_str(), run_settings().target_output_name.c_str(),
                 run_settings().word_status_name.c_str(), run_settings().output_flag,
                 run_settings().switch_mask, run_settings().generation_mode, run_settings().vocab_flag);
    std::fclose(f);
}

void start_up(int argc, char** argv, EngineRun& run)
{
    auto arg = [&](int i) -> const char* { return i < argc ? argv[i] : nullptr; };

    run_settings().dag_listing_name = "dag.prn";
    con_init();

    std::string base = program_base_name(arg(0));
    if (strcasecmp(base.c_str(), "dbgmorvel") == 0) {
        setenv("DBGMORVEL", "1", 1);
        plat::console_write("DBGMORVEL=1\n");
    }

    if (arg(1) && (std::strcmp(arg(1), "--help") == 0 || std::strcmp(arg(1), "-h") == 0)) {
        std::fputs(kUsage, stdout);
        engine_exit(0);
    }
    refuse_bad_arguments(argc, argv);
    run_settings().dictionary_name = arg(1) ? arg(1) : prompt_word("\nDictionary:  ");
    if (run_settings().dictionary_name.size() > kMaxDictionaryName)
        fatal_exit(("Dictionary name longer than " + std::to_string(kMaxDictionaryName) + " characters: \"" +
                    run_settings().dictionary_name + "\"")
                       .c_str());

    CommandWord cw;
    bool typed = !arg(2);
    std::string command = typed ? prompt_word("\nParse, Sarp, Translate (P/S/T) and Language (Source/Target)")
                                : std::string(arg(2));
    if (typed && command.size() > 5)
        command.resize(5);
    if (!parse_command_word(command.c_str(), typed, cw))
        fatal_exit("Invalid command.");
    run_settings().run_mode = cw.mode;
    run_settings().guide_flag = cw.guide;
    run_settings().source_letter = cw.source;
    run_settings().target_letter = cw.target;
    run_settings().word_dictyp =
        static_cast<uint16_t>(static_cast<uint8_t>(run_settings().source_letter) | ('W' << 8));
    run_settings().generation_mode = run_settings().run_mode == 'S';
    run_settings().vocab_flag = run_settings().run_mode == 'V';

    if (arg(3)) {
        run_settings().input_name = arg(3);
        if (run_settings().input_name.size() > kMaxInputName)
            fatal_exit(about_input("Input file name too long:").c_str());
    } else {
        run_settings().input_name =
            prompt_word(run_settings().run_mode == 'S' ? "\nDag to Sarp: " : "\nFile to parse:  ");
        if (run_settings().input_name.size() > kMaxTypedInputName)
            fatal_exit(about_input("Input file name longer than 99 characters:").c_str());
    }
    if (run_settings().input_name.empty())
        fatal_exit(about_input("Open error on input file").c_str());
    if (arg(8)) {
        run_settings().target_output_name = arg(8);
        run_settings().word_status_name = arg(8);
    }
    // The files the run writes, by the names given or the default ones (an input called tar.out),
    // against the input, as the other tools check theirs; mode S reads no input file. A name after
    // '@' is a file too, only opened through a handle: "@tar.out" read and "tar.out" written is one
    // file. The word-status file and src.out take no '@'.
    if (run_settings().run_mode != 'S') {
        auto behind = [](const std::string& name) { return name[0] == '@' ? name.substr(1) : name; };
        const std::string input = behind(run_settings().input_name);
        std::vector<std::string> written = {behind(run_settings().target_output_name)};
        if (run_settings().run_mode == 'V')
            written = {run_settings().word_status_name, source_output_name()};
        // The stage times are written at the end of the run, over what the file held.
        if (const char* times = std::getenv("MORVEL_STAGE_TIMES"); times && *times)
            written.push_back(times);
        for (const std::string& name : written)
            if (std::string why = plat::output_is_input(input, name); !why.empty()) {
                std::fprintf(stderr, "morvel: %s\n", why.c_str());
                engine_exit(2);
            }
    }
    open_input();

    run_settings().debug_number = arg(4) ? parse_number16(arg(4)) : prompt_number("\nDebug level <0-9>:  ");
    DebugDigits dd = split_debug_number(run_settings().debug_number);
    uint16_t letters = dd.tables
                           ? static_cast<uint16_t>(static_cast<uint8_t>(run_settings().source_letter) |
                                                   (static_cast<uint8_t>(run_settings().target_letter) << 8))
                           : 1;
    if (!letters) // no letters at all still means caches on
        letters = 1;
    open_dictionary(run.dictionary(), letters);
    run_settings().tables_enabled = dd.tables;
    run_settings().pedantic_level = dd.pedantic;
    if (run_settings().source_letter == 'k' || run_settings().target_letter == 'k')
        stage.segmenter->korean_init();
    run_settings().quiet_level = dd.quiet;
    if (run_settings().quiet_level)
        msgring_init();
    run_settings().debug_tens = dd.tens;
    run_settings().debug_units = dd.units;
    run_settings().debug_level = dd.units;
    if (dd.trace)
        run_settings().trace_file_name =
            trace_file_name_for(run_settings().input_name, run_settings().dictionary_name);
    open_stage_times();
    if (dd.trace) {
        run_settings().trace_flag = 1;
        run_settings().trace_file =
            std::fopen(run_settings().trace_file_name.c_str(), "wb"); // no copy when it cannot be made
    }

    run_settings().direction = static_cast<uint16_t>(
        arg(5) ? parse_number16(arg(5)) : prompt_number("\nLanguage Direction <L2R=1/R2L=0>:  "));
    if (arg(6))
        run_settings().option_word = static_cast<uint16_t>(parse_number16(arg(6)));
    if (arg(7)) {
        run_settings().subject_categories = arg(7);
        for (char& c : run_settings().subject_categories)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!subject_categories_fit(run_settings().subject_categories))
            fatal_exit("Subject categories: at most 32 names of at most 19 characters each.");
    }
    if (arg(9))
        run_settings().output_flag = static_cast<uint16_t>(parse_number16(arg(9)));
    run_settings().switch_mask = parse_switch_digits(arg(10));

    if (!run_settings().quiet_level) {
        con_clear_screen();
        write_output_line("morvel translation engine v.2.00.21\n");
        write_output_line("rule-based translation, one sentence at a time\n");
        write_output_fmt(" %s:  %s\n", mode_word(), run_settings().input_name.c_str());
    }
    stage.transfer->start(run.dictionary());
    stage.generator->start(run.dictionary());
    if (run_settings().option_word & OPT_CHOICE_MEMO)
        stage.transfer->choice_memo_create();
    stage.parser->init_label_ids(run.dictionary());
    stage.parser->string_patterns_clear();
    run_settings().start_symbol = stage.parser->pred_symbol(0);

    if (run_settings().run_mode == 'S') {
        run_settings().start_symbol = stage.parser->pred_symbol(1);
        run_settings().word_dictyp =
            static_cast<uint16_t>(static_cast<uint8_t>(run_settings().target_letter) | ('W' << 8));
        if (!stage.transfer->load_stored_dag()) {
            stage.parser->string_patterns_free();
            end_of_run_cleanup();
            engine_exit(1);
        }
    }
    stage.parser->topdown_reset();
    stage.segmenter->vocab_open();
    stage.parser->rules_down_load();
    if (run_settings().run_mode != 'S')
        stage.segmenter->start(run_settings().debug_tens, &run_settings().input_stream,
                               run_settings().word_dictyp, run.dictionary());
    dump_settings();
}

// ---- the sentence loop ----------------------------------------------------------------------

void sentence_parse_mode(EngineRun& run)
{
    const ChartState& cs = run.chart();
    int e = stage.parser->choose_parse();
    if (run_settings().guide_flag)
        stage.parser->guide_word_uses(e);
    int parses = stage.parser->complete_parse_count();
    int readings = stage.parser->word_readings();
    if (e != 0) {
        if (run_settings().trace_flag)
            write_output_fmt("  P= %d  C= %d I= %d T= %d", parses, knife_next(cs.edges),
                             cheese_next(cs.edges), readings);
        else
            write_output_fmt("\nSuccessful parse on complete edge %d", e);
    } else {
        if (run_settings().trace_flag)
            write_output_fmt("  P= %d C= %d I= %d T= %d", parses, knife_next(cs.edges), cheese_next(cs.edges),
                             readings);
        else
            write_output_fmt("%s%d%s", "\nNo parse was successful.  ", knife_next(cs.edges),
                             "   complete edges");
    }
    write_output_line("\n");
    stage.parser->complete_parse_count_reset();
}

// A sentence given up in mode T is written as it stands: its text is never lost without a word.
void source_stands_in(EngineRun& run)
{
    std::string words = stage.segmenter->sentence_source();
    if (!words.empty()) {
        target_write(run.segment(), words.data(), int(words.size()));
        write_output_line(words.c_str());
    }
    if (!run_settings().quiet_level)
        write_output_line("\n");
}

// Mode T up to generation; false when the sentence ends here (it is then cleaned up).
bool sentence_translate_mode(EngineRun& run)
{
    int e = stage.parser->choose_parse();
    if (e <= 0) {
        set_source_context();
        if (run_settings().debug_level >= 1 && run_settings().debug_level <= 7) {
            con_clear_screen();
            write_output_fmt("\nNo parse was successful, stat= %d", e);
        } else {
            write_output_line("\nNo parse was successful.\n\n");
        }
        sentence_cleanup(0, 0, 0);
        return false;
    }
    if (!run_settings().quiet_level)
        write_output_line("\n");
    std::optional<StageClock> transfer_clock(std::in_place, Stage::Transfer);
    if (!stage.transfer->build_sarpdag(e)) {
        sentence_cleanup(0, 0, 0);
        dbg_printf("MAIN: Transfer failed; ignoring");
        return false;
    }
    set_target_context();
    if (!stage.transfer->copy_sarpdag(e)) {
        // Too large for the target structure's store: the sentence is given up like one that
        // failed, and its own words stand in for the translation.
        sentence_cleanup(0, 0, 0);
        set_source_context();
        dbg_printf("MAIN: Sarpdag too large; the source words stand in");
        source_stands_in(run);
        return false;
    }
    sentence_cleanup(0, 0, 0);
    int elements = stage.transfer->order_sarpdag();
    transfer_clock.reset();
    if (elements < 2) {
        stage.transfer->free_sarpdag_elements(); // the next sentence orders its own
        set_source_context();
        dbg_printf("MAIN: Sarpdag is CYCLIC; ignoring");
        return false;
    }
    StageClock clock(Stage::Generation);
    stage.parser->parse_sentence(run_settings().debug_units, run_settings().debug_tens);
    return true;
}

void after_abort()
{
    set_source_context();
}

[[noreturn]] void end_of_run()
{
    run_settings().generation_mode = 0;
    if (run_settings().input_stream.kind == InputStream::Handle) {
        ::close(run_settings().input_stream.fd);
        run_settings().input_stream = InputStream{};
    }
    stage.segmenter->close_handle_streams();
    run_settings().input_name.clear();
    stage.parser->string_patterns_free();
    // An abandoned clean-up may have left output streams unflushed: not a clean end.
    bool clean = end_of_run_cleanup();
    if (std::string why = stage_clock_report(); !why.empty()) {
        std::fprintf(stderr, "morvel: %s\n", why.c_str());
        clean = false;
    }
    fscloseall();
    engine_exit(clean ? 0 : 1);
}

} // namespace

uint16_t dict_open_named(Dictionary& dict, const char* name, const char* mode, uint16_t letters)
{
    std::vector<char> buffer(name, name + std::strlen(name) + 1);
    uint16_t ok = dict.open(buffer.data(), mode, letters) != 0;
    run_settings().dictionary_name = buffer.data(); // dinit leaves the base name in its buffer
    return ok;
}

[[noreturn]] void engine_main(int argc, char** argv, const EngineStages& stages, const EngineWiring& w)
{
    if (!stages.segmenter || !stages.parser || !stages.transfer || !stages.generator) {
        std::fputs("morvel: a stage of the engine is missing\n", stderr);
        engine_exit(1);
    }
    if (std::string missing = engine_wire(w); !missing.empty()) {
        std::fprintf(stderr, "morvel: the engine's wiring lacks %s\n", missing.c_str());
        engine_exit(1);
    }
    // The process ends inside this frame (engine_exit), so the run lives until then.
    EngineRun run;
    stage = stages;
    stage.segmenter->attach(run);
    stage.parser->attach(run);
    stage.transfer->attach(run);
    stage.generator->attach(run);
    try {
        start_up(argc, argv, run);
    } catch (const SentenceAborted&) {
        // Only the stored DAG of mode S is built before the loop; losing it ends the run.
        end_of_run_cleanup();
        engine_exit(1);
    }
    for (;;) {
        uint16_t r;
        const uint16_t sentences_before = run_settings().sentence_counter;
        try {
            StageClock clock(Stage::Parsing);
            r = stage.parser->parse_sentence(run_settings().debug_units, run_settings().debug_tens);
        } catch (const SentenceAborted&) {
            after_abort();
            if (run_settings().run_mode == 'S') // no segmenter to read a next sentence from
                break;
            // A sentence too big for the parse's store (one very long word) still reaches the target.
            if (run_settings().run_mode == 'T' && run_settings().sentence_counter != sentences_before)
                source_stands_in(run);
            continue;
        }
        if (r == kEndOfInput)
            break;
        if (r == kSentenceAbandoned)
            continue;
        bool written = false; // the sentence's translation (or stand-in) has reached the target
        try {
            bool go_on = true;
            std::string verbatim;
            if (run_settings().run_mode == 'T' && stage.segmenter->verbatim_sentence(verbatim)) {
                target_write(run.segment(), verbatim.data(), int(verbatim.size()));
                write_output_line(verbatim.c_str());
                if (!run_settings().quiet_level)
                    write_output_line("\n");
                sentence_cleanup(0, 0, 0);
                continue;
            }
            if (run_settings().run_mode == 'P')
                sentence_parse_mode(run);
            else if (run_settings().run_mode == 'T')
                go_on = sentence_translate_mode(run);
            else
                write_output_line("\n");
            if (!go_on)
                continue;
            if (run_settings().generation_mode) {
                StageClock clock(Stage::Generation);
                stage.generator->emit_translation();
                written = true;
                // Whoever feeds a pipe waits for each sentence; a file's run is read when it ends
                // (the exit writes out what is buffered), so a write per sentence buys nothing.
                if (run_settings().input_stream.kind == InputStream::Handle)
                    plat::console_flush();
            }
            if (run_settings().run_mode == 'T') {
                stage.transfer->free_sarpdag_elements();
                set_source_context();
            }
            sentence_cleanup(0, 0, 0);
        } catch (const SentenceAborted&) {
            after_abort();
            if (run_settings().run_mode == 'S')
                break;
            if (run_settings().run_mode == 'T' && !written)
                source_stands_in(run);
        }
    }
    end_of_run();
}
