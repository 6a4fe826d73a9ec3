# Dictionary maintenance: the entry text reader and the request reader.
kv_add_fuzzer(fuzz_dm_entry SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm_entry_fuzz.cpp LIBS vyr_dm_entry)
kv_add_fuzzer(fuzz_dm_request SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm_request_fuzz.cpp LIBS vyr_dm vyr_core)
