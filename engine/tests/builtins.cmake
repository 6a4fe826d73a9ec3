kv_add_test(builtins_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rules_builtins_test.cpp
  LIBS dictasm_obj morvel_core)
