# Mutated master and member files through the keyed file system and the dictionary interface.
# The store's sources are compiled into the target itself so that libFuzzer sees their coverage.
file(GLOB KFS_FUZZ_STORE CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/store/*.cpp)
kv_add_fuzzer(fuzz_kfs SOURCES ${CMAKE_CURRENT_LIST_DIR}/kfs_fuzz.cpp ${KFS_FUZZ_STORE} LIBS platform)
