kv_add_fuzzer(fuzz_romanize SOURCES ${CMAKE_CURRENT_LIST_DIR}/romanize_fuzz.cpp LIBS vyr_romanize)
