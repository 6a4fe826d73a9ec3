kv_add_test(transfer_moved_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_moved_test.cpp
  LIBS dictasm_obj morvel_core)
