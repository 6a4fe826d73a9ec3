# Stored-DAG record data through expansion, unification, printing and the compact copy. The DAG
# store's sources are compiled into the target itself so that the fuzzer sees their coverage.
file(GLOB DAG_FUZZ_SOURCES ${CMAKE_SOURCE_DIR}/engine/dag/*.cpp)
kv_add_fuzzer(fuzz_dag SOURCES ${CMAKE_CURRENT_LIST_DIR}/dag_fuzz.cpp ${DAG_FUZZ_SOURCES} LIBS dictasm_obj morvel_core)
