# UTF-8 and cp1252 conversion throughput of the server's converter against raw iconv.
add_executable(bench_telvane_codepage ${CMAKE_CURRENT_LIST_DIR}/telvane_codepage_bench.cpp)
target_link_libraries(bench_telvane_codepage PRIVATE telvane_support benchmark::benchmark)
