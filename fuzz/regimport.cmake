# The registry text format's parser, with a format-and-parse-again check.
kv_add_fuzzer(fuzz_regimport SOURCES ${CMAKE_CURRENT_LIST_DIR}/regimport_fuzz.cpp LIBS platform)
