# Romanises a UTF-8 word list by language and variant.
add_executable(romanize ${CMAKE_CURRENT_LIST_DIR}/romanize.cpp)
target_link_libraries(romanize PRIVATE vyr_romanize)
