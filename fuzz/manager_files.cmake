# The engine manager's readers of files from outside: setup files, the maintenance information
# file, text through the sentence buffer and stream converter, the engine coding, block conversion
# and the encoding guess, and what a run leaves behind.
kv_add_fuzzer(fuzz_profile SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_fuzz.cpp LIBS vyr_core)
kv_add_fuzzer(fuzz_dm_info SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm_info_fuzz.cpp LIBS vyr_dm vyr_core)
kv_add_fuzzer(fuzz_text_sentence SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_sentence_fuzz.cpp LIBS kvtext)
kv_add_fuzzer(fuzz_text_coding SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_coding_fuzz.cpp LIBS vyr_api kvtext)
kv_add_fuzzer(fuzz_run_results SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_results_fuzz.cpp LIBS vyr_run vyr_core)
