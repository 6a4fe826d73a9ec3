# Mode T of the Urdu-English pair over its test texts repeated to about 1 MB: words per CPU-second
# and the CPU seconds of each stage of the sentence loop.
add_executable(bench_ye_pair ${CMAKE_CURRENT_LIST_DIR}/ye_pair_bench.cpp)
add_dependencies(bench_ye_pair morvel ye_pair)
target_compile_definitions(bench_ye_pair PRIVATE KV_MORVEL="$<TARGET_FILE:morvel>"
                           KV_YE_DICT="${CMAKE_BINARY_DIR}/ye-pair/vada" KV_YE_TEXTS="${PROJECT_SOURCE_DIR}/data/ye/test")
target_link_libraries(bench_ye_pair PRIVATE benchmark::benchmark dictasm_obj morvel_core)
