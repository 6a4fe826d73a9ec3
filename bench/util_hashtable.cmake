# The utility library's chained hash table against std::unordered_map, with and without collisions,
# up to 64k keys.
add_executable(bench_util_hashtable ${CMAKE_CURRENT_LIST_DIR}/util_hashtable_bench.cpp)
target_link_libraries(bench_util_hashtable PRIVATE kvutil benchmark::benchmark)
