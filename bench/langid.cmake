# Detections per second by snippet length, next to CLD2; the model comes from the qolt-model target.
find_library(CLD2_BENCH_LIB NAMES cld2)
find_path(CLD2_BENCH_INCLUDE cld2/public/compact_lang_det.h)
if(CLD2_BENCH_LIB AND CLD2_BENCH_INCLUDE)
  add_executable(bench_langid ${CMAKE_CURRENT_LIST_DIR}/langid_bench.cpp)
  target_include_directories(bench_langid PRIVATE ${CLD2_BENCH_INCLUDE})
  target_compile_definitions(bench_langid PRIVATE KV_MODEL_PATH="${CMAKE_BINARY_DIR}/tools/qolt.dat"
                             KV_UDHR_DIR="${CMAKE_BINARY_DIR}/langid-text/udhr")
  target_link_libraries(bench_langid PRIVATE qoltwriter qoltcorpus ${CLD2_BENCH_LIB} benchmark::benchmark)
  add_dependencies(bench_langid qolt-model)
endif()
