# What the translation road adds to the engine: VyrAPI_TranslateFile2 and vyrctl on one short
# sentence and on 1 MB of text, next to morvel run alone on the same engine input, with the pair the
# installation lays out (the Urdu-English pair and its UR-EN.din).
add_executable(bench_vyr_road ${CMAKE_CURRENT_LIST_DIR}/vyr_road_bench.cpp)
target_link_libraries(bench_vyr_road PRIVATE vyr_api benchmark::benchmark ${CMAKE_DL_LIBS})
target_compile_definitions(bench_vyr_road PRIVATE
  VYR_LIBRARY="$<TARGET_FILE:Vyr>"
  VYR_MORVEL="$<TARGET_FILE:morvel>"
  VYR_VYRCTL="$<TARGET_FILE:vyrctl>"
  VYR_PAIR="${CMAKE_BINARY_DIR}/ye-pair"
  VYR_PAIR_DIN="${PROJECT_SOURCE_DIR}/data/ye/UR-EN.din")
add_dependencies(bench_vyr_road Vyr vyrctl morvel ye_pair)
# A road that fails is reported and fails the program; a registered installed system gives figures.
add_test(NAME BenchVyrRoadFolder COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/vyr_road_folder.sh
                                         $<TARGET_FILE:bench_vyr_road> ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR})
