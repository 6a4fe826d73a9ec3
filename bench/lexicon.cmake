# Lexicon word lookups through the exports against raw database gets, and affix analyses.
add_executable(bench_lexicon ${CMAKE_CURRENT_LIST_DIR}/lexicon_bench.cpp)
target_link_libraries(bench_lexicon PRIVATE KerrovaLexicon lexicon_core benchmark::benchmark)
