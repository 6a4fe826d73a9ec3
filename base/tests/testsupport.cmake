kv_add_test(testsupport_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsupport_test.cpp LIBS platform)
