kv_add_test(word_use_menu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/word_use_menu_test.cpp
  LIBS dictasm_obj morvel_core)
