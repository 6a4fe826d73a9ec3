# The segmenter: tokens, sentences, streams, vocabulary search and the Korean library.
kv_add_test(segment_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/segment_test.cpp
  LIBS dictasm_obj morvel_core)
