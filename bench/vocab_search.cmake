# Vocabulary search (morvel mode V) on about 4 MB of the machine's own English prose.
add_executable(bench_vocab_search ${CMAKE_CURRENT_LIST_DIR}/vocab_search_bench.cpp)
add_dependencies(bench_vocab_search morvel dictasm)
target_compile_definitions(bench_vocab_search PRIVATE KV_MORVEL="$<TARGET_FILE:morvel>"
                           KV_DICTASM="$<TARGET_FILE:dictasm>" KV_DEMO_SRC="${PROJECT_SOURCE_DIR}/data/demo/demo.src")
target_link_libraries(bench_vocab_search PRIVATE benchmark::benchmark)
