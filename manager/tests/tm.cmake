# The translation-memory passes and the memory library, with partial libraries as doubles.
foreach(variant "without_add|TM_WITHOUT_ADD_PAIR" "only_register|TM_ONLY_REGISTER" "fills_buffers|TM_FILL_PATH_BUFFERS")
  string(REPLACE "|" ";" parts "${variant}")
  list(GET parts 0 name)
  list(GET parts 1 def)
  add_library(tm_library_${name} MODULE ${CMAKE_SOURCE_DIR}/manager/tm/memory_store.cpp)
  target_compile_definitions(tm_library_${name} PRIVATE ${def})
  set_target_properties(tm_library_${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(tm_library_${name} PRIVATE kvtext platform SQLite::SQLite3)
  target_link_options(tm_library_${name} PRIVATE -Wl,--exclude-libs,ALL)
endforeach()

kv_add_test(tm_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tm_passes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tm_memory_test.cpp
  LIBS vyr_tm vyr_core SQLite::SQLite3)
add_dependencies(tm_test KerrovaTM2 tm_library_without_add tm_library_only_register tm_library_fills_buffers
  vyr_test_preprocessor)
target_compile_definitions(tm_test PRIVATE
  TM_LIBRARY="$<TARGET_FILE:KerrovaTM2>"
  TM_LIBRARY_WITHOUT_ADD="$<TARGET_FILE:tm_library_without_add>"
  TM_LIBRARY_ONLY_REGISTER="$<TARGET_FILE:tm_library_only_register>"
  TM_LIBRARY_FILLS_BUFFERS="$<TARGET_FILE:tm_library_fills_buffers>"
  TM_LIBRARY_FOREIGN="$<TARGET_FILE:vyr_test_preprocessor>")

kv_add_test(tm_road_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tm_road_test.cpp LIBS platform ${CMAKE_DL_LIBS})
add_dependencies(tm_road_test Vyr KerrovaTM2 vyr_stand_in)
target_compile_definitions(tm_road_test PRIVATE
  VYR_LIBRARY="$<TARGET_FILE:Vyr>"
  VYR_STAND_IN="$<TARGET_FILE:vyr_stand_in>"
  TM_LIBRARY="$<TARGET_FILE:KerrovaTM2>")
add_dependencies(tm_road_test vyrctl morvel ye_pair)
target_compile_definitions(tm_road_test PRIVATE VYRCTL="$<TARGET_FILE:vyrctl>" VYR_MORVEL="$<TARGET_FILE:morvel>"
  YE_PAIR_DIR="${CMAKE_BINARY_DIR}/ye-pair" YE_DIN="${CMAKE_SOURCE_DIR}/data/ye/UR-EN.din")
