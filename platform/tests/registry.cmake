# Registry store, its text format and regtool.
kv_add_test(platform_registry_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry_process_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry_tool_test.cpp
  LIBS platform SQLite::SQLite3)
add_dependencies(platform_registry_test regtool)
target_compile_definitions(platform_registry_test PRIVATE KV_REGTOOL="$<TARGET_FILE:regtool>")
