kv_add_test(com_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_object_test.cpp
  LIBS telvane_com)
target_compile_definitions(com_tests PRIVATE STANDIN_VYR_PATH="$<TARGET_FILE:standin_vyr>")
add_dependencies(com_tests standin_vyr)

# Over a private session bus, with the server and the host as separate processes.
kv_add_test(bus_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bus_test.cpp
  LIBS telvane_com)
target_compile_definitions(bus_tests PRIVATE STANDIN_VYR_PATH="$<TARGET_FILE:standin_vyr>"
  TELVANE_PATH="$<TARGET_FILE:Telvane>" TELVANE_HOST_PATH="$<TARGET_FILE:telvane-host>")
add_dependencies(bus_tests standin_vyr Telvane telvane-host)
