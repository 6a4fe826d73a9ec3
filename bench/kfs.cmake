# Point reads of the keyed file system against a Berkeley DB btree holding the same records.
add_executable(bench_kfs ${CMAKE_CURRENT_LIST_DIR}/kfs_bench.cpp)
target_include_directories(bench_kfs PRIVATE ${BDB_INCLUDE_DIR})
target_link_libraries(bench_kfs PRIVATE morvel_core ${BDB_CXX_LIB} benchmark::benchmark)
