# Transfers per second of a toy sentence, with and without the semantic matcher.
add_executable(bench_transfer ${CMAKE_CURRENT_LIST_DIR}/transfer_bench.cpp)
target_link_libraries(bench_transfer PRIVATE dictasm_obj morvel_core benchmark::benchmark_main)
