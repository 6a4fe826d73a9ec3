# The identifier's model builder and its evaluation; both share the corpus reader.
find_package(ZLIB REQUIRED)
add_library(qoltcorpus STATIC ${CMAKE_CURRENT_LIST_DIR}/qolt_corpus.cpp)
target_link_libraries(qoltcorpus PUBLIC ZLIB::ZLIB)
add_executable(qolt-build ${CMAKE_CURRENT_LIST_DIR}/qolt_build.cpp)
target_link_libraries(qolt-build PRIVATE qoltwriter qoltcorpus)
