# Parser tables, word records and rule state tables through the chart. The chart's sources are
# compiled into the target itself so that the fuzzer sees their coverage.
file(GLOB CHART_FUZZ_SOURCES ${CMAKE_SOURCE_DIR}/engine/chart/*.cpp)
kv_add_fuzzer(fuzz_chart SOURCES ${CMAKE_CURRENT_LIST_DIR}/chart_fuzz.cpp ${CHART_FUZZ_SOURCES} LIBS morvel_core)
