kv_add_test(idiom_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/idiom_test.cpp
  LIBS dictasm_obj morvel_core)
