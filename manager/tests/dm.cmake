# Dictionary maintenance.
kv_add_test(dm_entry_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm_entry_test.cpp LIBS vyr_dm_entry)
kv_add_test(dm_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm_client_test.cpp LIBS vyr_dm vyr_core)
kv_add_test(dm_api_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm_api_test.cpp LIBS vyr_api dmtool_core dictasm_obj)
add_dependencies(dm_api_test tarrow)
target_compile_definitions(dm_api_test PRIVATE TARROW_LIBRARY="$<TARGET_FILE:tarrow>")
kv_add_test(dm_vyrctl_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm_vyrctl_test.cpp LIBS vyr_api dmtool_core dictasm_obj)
add_dependencies(dm_vyrctl_test tarrow Vyr vyrctl morvel ye_pair dmtool call_faults)
target_compile_definitions(dm_vyrctl_test PRIVATE TARROW_LIBRARY="$<TARGET_FILE:tarrow>" VYR_LIBRARY="$<TARGET_FILE:Vyr>"
  VYRCTL="$<TARGET_FILE:vyrctl>" MORVEL="$<TARGET_FILE:morvel>" YE_PAIR_DIR="${CMAKE_BINARY_DIR}/ye-pair"
  DMTOOL="$<TARGET_FILE:dmtool>")
