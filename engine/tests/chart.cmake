kv_add_test(chart_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chart_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/chart_tables_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/chart_toy_test.cpp
  LIBS dictasm_obj morvel_core)
add_dependencies(chart_test morvel)
