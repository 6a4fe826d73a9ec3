kv_add_test(selection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/selection_test.cpp
  LIBS dictasm_obj morvel_core)
