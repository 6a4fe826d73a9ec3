# The registry text format's parser, with a format-and-parse-again check. The parser's source is
# compiled into the target so that it carries the fuzzer's coverage instrumentation.
kv_add_fuzzer(fuzz_regimport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/regimport_fuzz.cpp ${CMAKE_SOURCE_DIR}/platform/registry_text.cpp
  LIBS platform)
