kv_add_test(shell_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_arena_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_core_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_console_test.cpp
  LIBS morvel_core)
