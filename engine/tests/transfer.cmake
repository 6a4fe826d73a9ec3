kv_add_test(transfer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_semnet_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/transfer_core_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/transfer_choice_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/transfer_semmatch_test.cpp
  LIBS dictasm_obj morvel_core)
