# Prints the records of a lexicon file.
add_executable(lexdump ${CMAKE_CURRENT_LIST_DIR}/lexdump.cpp)
target_link_libraries(lexdump PRIVATE lexicon_core)
