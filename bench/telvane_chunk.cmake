# Time the server adds to one chunk: the whole chunk road against the engine library's call alone,
# on the installed system VYR_BENCH_FOLDER names (the stand-in library with VYR_BENCH_STANDIN=1).
add_executable(bench_telvane_chunk ${CMAKE_CURRENT_LIST_DIR}/telvane_chunk_bench.cpp)
target_link_libraries(bench_telvane_chunk PRIVATE telvane_engine benchmark::benchmark)
target_compile_definitions(bench_telvane_chunk PRIVATE STANDIN_VYR_PATH="$<TARGET_FILE:standin_vyr>")
add_dependencies(bench_telvane_chunk standin_vyr)
# A folder relative to the working folder works, and a side that cannot run fails the program.
add_test(NAME BenchTelvaneChunkFolder COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/telvane_chunk_folder.sh
                                              $<TARGET_FILE:bench_telvane_chunk> $<TARGET_FILE:standin_vyr>
                                              ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR})
