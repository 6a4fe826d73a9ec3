# The engine manager: settings and systems, registration, the exports.
add_executable(vyr_stand_in ${CMAKE_CURRENT_LIST_DIR}/vyr_stand_in.cpp)
target_compile_options(vyr_stand_in PRIVATE -fno-sanitize=all)
target_link_options(vyr_stand_in PRIVATE -fno-sanitize=all)
add_library(vyr_test_component MODULE ${CMAKE_CURRENT_LIST_DIR}/vyr_test_component.cpp)

kv_add_test(vyr_core_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vyr_settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vyr_setup_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vyr_run_test.cpp
  LIBS vyr_core)
add_dependencies(vyr_core_test vyr_stand_in vyr_test_component regsvr)
target_compile_definitions(vyr_core_test PRIVATE
  VYR_STAND_IN="$<TARGET_FILE:vyr_stand_in>"
  VYR_TEST_COMPONENT="$<TARGET_FILE:vyr_test_component>"
  VYR_REGSVR="$<TARGET_FILE:regsvr>")

kv_add_test(vyr_exports_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vyr_exports_test.cpp LIBS platform ${CMAKE_DL_LIBS})
add_dependencies(vyr_exports_test Vyr vyrctl)
target_compile_definitions(vyr_exports_test PRIVATE
  VYR_LIBRARY="$<TARGET_FILE:Vyr>"
  VYRCTL="$<TARGET_FILE:vyrctl>")

kv_add_test(vyr_road_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vyr_road_test.cpp LIBS platform ${CMAKE_DL_LIBS})
add_dependencies(vyr_road_test Vyr vyr_stand_in)
target_compile_definitions(vyr_road_test PRIVATE
  VYR_LIBRARY="$<TARGET_FILE:Vyr>"
  VYR_STAND_IN="$<TARGET_FILE:vyr_stand_in>")
