# The text layer's readers of outside bytes: the tag scanner, the text-file stream's detection and
# reading, and the entity table with the restore pass over it.
kv_add_fuzzer(fuzz_text_tagscan SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_tagscan_fuzz.cpp LIBS kvtext)
kv_add_fuzzer(fuzz_text_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_stream_fuzz.cpp LIBS kvtext)
kv_add_fuzzer(fuzz_text_entitytable SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_entitytable_fuzz.cpp LIBS kvtext)
