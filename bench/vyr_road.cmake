# What the translation road adds to the engine: VyrAPI_TranslateFile2 on one short sentence and on
# 1 MB of text, next to morvel run alone on the same engine input.
add_executable(bench_vyr_road ${CMAKE_CURRENT_LIST_DIR}/vyr_road_bench.cpp)
target_link_libraries(bench_vyr_road PRIVATE vyr_api benchmark::benchmark ${CMAKE_DL_LIBS})
target_compile_definitions(bench_vyr_road PRIVATE
  VYR_LIBRARY="$<TARGET_FILE:Vyr>"
  VYR_MORVEL="$<TARGET_FILE:morvel>"
  VYR_VYRCTL="$<TARGET_FILE:vyrctl>"
  VYR_DEMO_PAIR="${CMAKE_BINARY_DIR}/demo-pair")
add_dependencies(bench_vyr_road Vyr vyrctl morvel demo_pair)
