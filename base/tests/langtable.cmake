kv_add_test(langtable_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/langtable_test.cpp LIBS langtable)
