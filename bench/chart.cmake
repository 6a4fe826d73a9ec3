# Sentences per second, edges and update numbers per sentence on a toy and an ambiguous grammar.
add_executable(bench_chart ${CMAKE_CURRENT_LIST_DIR}/chart_bench.cpp)
target_link_libraries(bench_chart PRIVATE dictasm_obj morvel_core benchmark::benchmark_main)
target_compile_definitions(bench_chart PRIVATE KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
