kv_add_test(codepage_core_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/codepage_core_test.cpp LIBS platform)
