# Converts a file between two code pages with the server's own converter.
add_executable(telvane_cpconv ${CMAKE_CURRENT_LIST_DIR}/telvane_cpconv.cpp)
target_link_libraries(telvane_cpconv PRIVATE telvane_support)
