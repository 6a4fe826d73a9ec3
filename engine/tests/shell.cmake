kv_add_test(shell_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_arena_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_core_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_console_test.cpp
  LIBS morvel_core)
# morvel run as a program; the dictionaries come from the dictasm tool.
kv_add_test(shell_run_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_run_test.cpp)
add_dependencies(shell_run_test morvel dictasm)
kv_add_test(shell_loop_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_loop_test.cpp LIBS morvel_core)
target_compile_definitions(shell_run_test PRIVATE SHELL_BINARY_DIR="${CMAKE_BINARY_DIR}")
kv_add_test(stageclock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/stageclock_test.cpp LIBS morvel_core)
