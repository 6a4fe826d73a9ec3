# Builds a lexicon file from a text table through the lexicon library's own calls.
add_executable(lexmake ${CMAKE_CURRENT_LIST_DIR}/lexmake.cpp)
target_link_libraries(lexmake PRIVATE lexicon_core)
