add_executable(ruledump ruledump.cpp)
target_link_libraries(ruledump PRIVATE morvel_core)
