kv_add_fuzzer(fuzz_gateway SOURCES ${CMAKE_CURRENT_LIST_DIR}/gateway_fuzz.cpp LIBS vyr_gateway)
