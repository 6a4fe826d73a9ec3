kv_add_test(transfer_toy_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_toy_test.cpp
  LIBS dictasm_obj morvel_core)
add_dependencies(transfer_toy_test morvel)
