kv_add_test(gateway_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gateway_test.cpp LIBS vyr_gateway)
kv_add_test(gateway_systems_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gateway_systems_test.cpp
  LIBS vyr_gateway_systems kvtestsupport)
add_dependencies(gateway_systems_test Vyr vyrctl)
target_compile_definitions(gateway_systems_test PRIVATE VYR_LIBRARY="$<TARGET_FILE:Vyr>" VYRCTL="$<TARGET_FILE:vyrctl>")
# Against a hostile server written from the wire tables alone.
kv_add_test(gateway_hostile_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gateway_hostile_test.cpp
  LIBS vyr_gateway_systems kvtestsupport)
