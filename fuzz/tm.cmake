kv_add_fuzzer(fuzz_tm SOURCES ${CMAKE_CURRENT_LIST_DIR}/tm_fuzz.cpp LIBS vyr_tm vyr_core)
