# The utility library's readers of outside text: information files and profiles, and the tokenizer.
# Its sources are compiled into each target so that libFuzzer sees their coverage.
file(GLOB UTIL_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/base/util/*.cpp)
kv_add_fuzzer(fuzz_util_infofile SOURCES ${CMAKE_CURRENT_LIST_DIR}/util_infofile_fuzz.cpp ${UTIL_FUZZ_SOURCES}
  LIBS platform)
kv_add_fuzzer(fuzz_util_tokenizer SOURCES ${CMAKE_CURRENT_LIST_DIR}/util_tokenizer_fuzz.cpp ${UTIL_FUZZ_SOURCES}
  LIBS platform)
