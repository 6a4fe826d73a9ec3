kv_add_test(handle_table_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/handle_table_test.cpp)
