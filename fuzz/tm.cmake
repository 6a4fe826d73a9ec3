kv_add_fuzzer(fuzz_tm SOURCES ${CMAKE_CURRENT_LIST_DIR}/tm_fuzz.cpp LIBS vyr_tm vyr_core)
# Database files from outside: the registry's store and a translation memory, as files or as SQL
# that changes files our code made. The memory's source is compiled in: it is a library loaded by
# name, which a target cannot link.
kv_add_fuzzer(fuzz_sqlite_files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sqlite_files_fuzz.cpp ${CMAKE_SOURCE_DIR}/manager/tm/memory_store.cpp
  LIBS kvtext platform SQLite::SQLite3)
