kv_add_test(browser_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/browser_test.cpp
  LIBS dictasm_obj morvel_core)
