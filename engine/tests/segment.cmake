# The segmenter: tokens, sentences, streams, vocabulary search and the Korean library.
kv_add_test(segment_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/segment_test.cpp
  LIBS dictasm_obj morvel_core)
kv_add_test(segment_io_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/segment_io_test.cpp
  LIBS dictasm_obj morvel_core)
add_dependencies(segment_io_test morvel)
kv_add_test(segment_korean_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/segment_korean_test.cpp LIBS morvel_core)
