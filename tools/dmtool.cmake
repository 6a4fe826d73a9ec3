# The dictionary-maintenance tool from the command line.
add_executable(dmtool ${CMAKE_CURRENT_LIST_DIR}/dmtool.cpp)
target_link_libraries(dmtool PRIVATE dmtool_core dictasm_obj vyr_dm)
