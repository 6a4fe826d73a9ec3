# Idiom records through the record check and the token walk; the walk's source is compiled into
# the target so that the fuzzer sees its coverage.
kv_add_fuzzer(fuzz_idiom SOURCES ${CMAKE_CURRENT_LIST_DIR}/idiom_fuzz.cpp
              ${CMAKE_SOURCE_DIR}/engine/chart/idiom.cpp LIBS morvel_core)
