# Mutated ordered-index files through the index reader and writer.
file(GLOB KFS_INDEX_FUZZ_STORE CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/store/*.cpp)
kv_add_fuzzer(fuzz_kfs_index SOURCES ${CMAKE_CURRENT_LIST_DIR}/kfs_index_fuzz.cpp ${KFS_INDEX_FUZZ_STORE} LIBS platform)
