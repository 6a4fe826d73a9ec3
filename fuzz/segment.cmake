# Arbitrary input bytes through the character programs, the segmenter and the sentence lexicon of
# each language code, and through the Korean library.
kv_add_fuzzer(fuzz_segment SOURCES ${CMAKE_CURRENT_LIST_DIR}/segment_fuzz.cpp LIBS dictasm_obj morvel_core)
# Coverage feedback from the segmenter's own code (its engine layer).
file(GLOB SEGMENT_SOURCES ${CMAKE_SOURCE_DIR}/engine/segment/*.cpp)
if(BUILD_FUZZ)
  set_source_files_properties(${SEGMENT_SOURCES} TARGET_DIRECTORY engine_segment
    PROPERTIES COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
endif()
