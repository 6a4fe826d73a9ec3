# The lexicon's text table and whole lexicon files.
kv_add_fuzzer(fuzz_lexicon_files SOURCES ${CMAKE_CURRENT_LIST_DIR}/lexicon_files_fuzz.cpp LIBS lexicon_core)
