# Dumps, imports and edits the registry store.
add_executable(regtool ${CMAKE_CURRENT_LIST_DIR}/regtool.cpp)
target_link_libraries(regtool PRIVATE platform)
