add_executable(kfstool kfstool.cpp)
target_link_libraries(kfstool PRIVATE morvel_core)
