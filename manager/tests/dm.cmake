# Dictionary maintenance.
kv_add_test(dm_entry_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm_entry_test.cpp LIBS vyr_dm_entry)
kv_add_test(dm_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm_client_test.cpp LIBS vyr_dm vyr_core)
