# Kernel objects, processes, shared libraries, code pages and files.
add_executable(platform_test_child ${CMAKE_CURRENT_LIST_DIR}/test_child.cpp)
# Built without sanitizers: the timing test measures how soon a wait sees the child end, and a
# sanitized child spends long tearing down its shadow memory.
target_compile_options(platform_test_child PRIVATE -fno-sanitize=all)
target_link_options(platform_test_child PRIVATE -fno-sanitize=all)
add_library(platform_test_lib MODULE ${CMAKE_CURRENT_LIST_DIR}/test_lib.cpp)
set_target_properties(platform_test_lib PROPERTIES OUTPUT_NAME KvTestLib PREFIX "lib" SUFFIX ".so")

kv_add_test(platform_core_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/codepage_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dylib_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sync_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp
  LIBS platform)
add_dependencies(platform_core_test platform_test_child platform_test_lib)
target_compile_definitions(platform_core_test PRIVATE
  KV_TEST_CHILD="$<TARGET_FILE:platform_test_child>"
  KV_TEST_LIB="$<TARGET_FILE:platform_test_lib>")
