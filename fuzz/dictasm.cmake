# Dictionary sources through dictasm and its notations, and dictionary stat files.
kv_add_fuzzer(fuzz_dictasm SOURCES ${CMAKE_CURRENT_LIST_DIR}/dictasm_fuzz.cpp LIBS dictasm_obj morvel_core)
