kv_add_test(com_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_object_test.cpp
  LIBS telvane_com)
target_compile_definitions(com_tests PRIVATE STANDIN_VYR_PATH="$<TARGET_FILE:standin_vyr>")
add_dependencies(com_tests standin_vyr)
