# Expression code and rule records through the decoder, the printer and the interpreter. The rule
# language's sources are compiled into the target itself so that the fuzzer sees their coverage.
file(GLOB RULES_FUZZ_SOURCES ${CMAKE_SOURCE_DIR}/engine/rules/*.cpp)
kv_add_fuzzer(fuzz_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/rules_fuzz.cpp ${RULES_FUZZ_SOURCES} LIBS morvel_core)
