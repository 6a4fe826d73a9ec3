# The text layer's streaming converter against plain iconv on the same bytes.
add_executable(bench_text_converter ${CMAKE_CURRENT_LIST_DIR}/text_converter_bench.cpp)
target_link_libraries(bench_text_converter PRIVATE kvtext benchmark::benchmark)
