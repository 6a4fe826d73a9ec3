# Converts a file through the text layer's streaming converter; marks and restores entities.
add_executable(textconv ${CMAKE_CURRENT_LIST_DIR}/textconv.cpp)
target_link_libraries(textconv PRIVATE kvtext)
