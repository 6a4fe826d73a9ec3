kv_add_fuzzer(fuzz_lexicon SOURCES ${CMAKE_CURRENT_LIST_DIR}/lexicon_fuzz.cpp LIBS lexicon_core)
