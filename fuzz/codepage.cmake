# Code-page conversions on arbitrary bytes, with round-trip checks.
kv_add_fuzzer(fuzz_codepage SOURCES ${CMAKE_CURRENT_LIST_DIR}/codepage_fuzz.cpp LIBS platform)
