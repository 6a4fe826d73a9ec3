add_executable(kfstool kfstool.cpp)
target_link_libraries(kfstool PRIVATE dictasm_obj morvel_core)
