kv_add_test(rules_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rules_decode_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/rules_interp_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/rules_paths_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/rules_record_test.cpp
  LIBS dictasm_obj morvel_core)
add_dependencies(rules_test ruledump)
