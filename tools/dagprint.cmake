add_executable(dagprint dagprint.cpp)
target_link_libraries(dagprint PRIVATE morvel_core)
