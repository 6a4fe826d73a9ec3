# TranslateText round trips over a private session bus with the stand-in engine library, and the
# demo story end to end when VYR_BENCH_FOLDER names an installed system with the real one.
add_executable(bench_telvane_bus ${CMAKE_CURRENT_LIST_DIR}/telvane_bus_bench.cpp)
target_link_libraries(bench_telvane_bus PRIVATE telvane_com benchmark::benchmark)
target_compile_definitions(bench_telvane_bus PRIVATE STANDIN_VYR_PATH="$<TARGET_FILE:standin_vyr>"
  TELVANE_PATH="$<TARGET_FILE:Telvane>" DEMO_STORY="${CMAKE_SOURCE_DIR}/data/demo/demo.txt")
add_dependencies(bench_telvane_bus standin_vyr Telvane)
# The installed system in a fresh registry gives figures, and a folder without the server fails.
add_test(NAME BenchTelvaneBusFolder COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/telvane_bus_folder.sh
                                            $<TARGET_FILE:bench_telvane_bus> ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR})
