# How soon a wait returns after the child's last act (the reap latency), for an infinite and a
# finite wait.
add_executable(bench_platform_process ${CMAKE_CURRENT_LIST_DIR}/platform_process_bench.cpp)
target_link_libraries(bench_platform_process PRIVATE platform benchmark::benchmark_main)
add_dependencies(bench_platform_process platform_test_child)
target_compile_definitions(bench_platform_process PRIVATE KV_TEST_CHILD="$<TARGET_FILE:platform_test_child>")
