# The platform's code-page conversions against raw iconv on the same text.
add_executable(bench_platform_codepage ${CMAKE_CURRENT_LIST_DIR}/platform_codepage_bench.cpp)
target_link_libraries(bench_platform_codepage PRIVATE platform benchmark::benchmark_main)
