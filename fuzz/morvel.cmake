# morvel's command line: its pieces and the engine program's main (built in under another name),
# all in process.
set_source_files_properties(${CMAKE_SOURCE_DIR}/engine/main/morvel_main.cpp PROPERTIES
  COMPILE_DEFINITIONS main=morvel_entry)
kv_add_fuzzer(fuzz_morvel_args
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/morvel_args_fuzz.cpp ${CMAKE_SOURCE_DIR}/engine/main/morvel_main.cpp
  LIBS engine_main)
