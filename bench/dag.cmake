# Unifications per second by DAG size and sharing; ring reads by visible-list length.
add_executable(bench_dag ${CMAKE_CURRENT_LIST_DIR}/dag_bench.cpp)
target_link_libraries(bench_dag PRIVATE morvel_core benchmark::benchmark_main)
