# Kernel objects, processes, shared libraries, code pages and files.
kv_add_test(platform_core_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/codepage_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
  LIBS platform)
