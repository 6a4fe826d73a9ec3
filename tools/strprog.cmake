# Applies a string program to a word, step by step.
add_executable(strprog ${CMAKE_CURRENT_LIST_DIR}/strprog.cpp)
target_link_libraries(strprog PRIVATE morvel_core)
