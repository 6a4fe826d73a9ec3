# Vocabulary search (morvel mode V) on 4 MB of generated English prose, next to ICU's sentence and
# word iteration on the same file.
find_package(ICU COMPONENTS uc i18n)
if(ICU_FOUND)
  add_executable(bench_vocab_search ${CMAKE_CURRENT_LIST_DIR}/vocab_search_bench.cpp)
  add_dependencies(bench_vocab_search morvel dictasm)
  target_compile_definitions(bench_vocab_search PRIVATE KV_MORVEL="$<TARGET_FILE:morvel>"
                             KV_DICTASM="$<TARGET_FILE:dictasm>" KV_DEMO_SRC="${PROJECT_SOURCE_DIR}/data/demo/demo.src")
  target_link_libraries(bench_vocab_search PRIVATE ICU::uc ICU::i18n benchmark::benchmark)
endif()
