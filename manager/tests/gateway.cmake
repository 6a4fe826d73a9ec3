kv_add_test(gateway_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gateway_test.cpp LIBS vyr_gateway)
kv_add_test(gateway_systems_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gateway_systems_test.cpp LIBS vyr_gateway_systems)
