# Semantic network images: lookups and kind-of tests over whatever bytes the record holds.
file(GLOB TRANSFER_FUZZ_SOURCES ${CMAKE_SOURCE_DIR}/engine/transfer/semnet.cpp)
kv_add_fuzzer(fuzz_semnet SOURCES ${CMAKE_CURRENT_LIST_DIR}/semnet_fuzz.cpp ${TRANSFER_FUZZ_SOURCES} LIBS morvel_core)
