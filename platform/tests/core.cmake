# Kernel objects, processes, shared libraries, code pages and files.
add_executable(platform_test_child ${CMAKE_CURRENT_LIST_DIR}/test_child.cpp)

kv_add_test(platform_core_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/codepage_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
  LIBS platform)
add_dependencies(platform_core_test platform_test_child)
target_compile_definitions(platform_core_test PRIVATE
  KV_TEST_CHILD="$<TARGET_FILE:platform_test_child>")
