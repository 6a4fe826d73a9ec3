# Sentence segmentation of English prose, next to ICU doing the same work (sentences, words, look-ups).
find_package(ICU COMPONENTS uc i18n)
if(ICU_FOUND)
  add_executable(bench_segment ${CMAKE_CURRENT_LIST_DIR}/segment_bench.cpp)
  target_link_libraries(bench_segment PRIVATE dictasm_obj morvel_core ICU::uc ICU::i18n benchmark::benchmark)
endif()
if(TARGET bench_segment)
  add_test(NAME BenchSegmentPlainReport COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/plain_report.sh
                                                $<TARGET_FILE:bench_segment> --benchmark_min_time=0.01)
endif()
