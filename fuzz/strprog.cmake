kv_add_fuzzer(fuzz_strprog SOURCES ${CMAKE_CURRENT_LIST_DIR}/strprog_fuzz.cpp LIBS morvel_core)
