# regtool dump of one key holding many values: its time grows with the values, not their square.
add_executable(bench_regtool ${CMAKE_CURRENT_LIST_DIR}/regtool_bench.cpp)
target_link_libraries(bench_regtool PRIVATE platform benchmark::benchmark_main)
add_dependencies(bench_regtool regtool)
target_compile_definitions(bench_regtool PRIVATE KV_REGTOOL="$<TARGET_FILE:regtool>")
