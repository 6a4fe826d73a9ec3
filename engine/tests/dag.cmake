kv_add_test(dag_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dag_store_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/dag_unify_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/dag_expand_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/dag_dict_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/dag_text_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/dag_order_test.cpp
  LIBS dictasm_obj morvel_core)
# The dagprint test runs the tool.
add_dependencies(dag_test dagprint)
