kv_add_test(driver_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_tcnd_test.cpp
  LIBS dictasm_obj morvel_core)
