# Registry store and its text format.
kv_add_test(platform_registry_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry_process_test.cpp
  LIBS platform)
