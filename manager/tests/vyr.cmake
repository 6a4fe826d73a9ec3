# The engine manager: settings and systems, registration, the exports.
add_executable(vyr_stand_in ${CMAKE_CURRENT_LIST_DIR}/vyr_stand_in.cpp)
target_compile_options(vyr_stand_in PRIVATE -fno-sanitize=all)
target_link_options(vyr_stand_in PRIVATE -fno-sanitize=all)
add_library(vyr_test_component MODULE ${CMAKE_CURRENT_LIST_DIR}/vyr_test_component.cpp)

kv_add_test(vyr_core_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vyr_settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vyr_setup_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vyr_run_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vyr_engine_test.cpp
  LIBS vyr_api)
add_dependencies(vyr_core_test vyr_stand_in vyr_test_component regsvr KerrovaLexicon)
target_compile_definitions(vyr_core_test PRIVATE
  VYR_STAND_IN="$<TARGET_FILE:vyr_stand_in>"
  VYR_TEST_COMPONENT="$<TARGET_FILE:vyr_test_component>"
  VYR_REGSVR="$<TARGET_FILE:regsvr>"
  VYR_LEXICON_LIBRARY="$<TARGET_FILE:KerrovaLexicon>")

kv_add_test(vyr_exports_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vyr_exports_test.cpp LIBS platform ${CMAKE_DL_LIBS})
add_dependencies(vyr_exports_test Vyr vyrctl)
target_compile_definitions(vyr_exports_test PRIVATE
  VYR_LIBRARY="$<TARGET_FILE:Vyr>"
  VYRCTL="$<TARGET_FILE:vyrctl>")

kv_add_test(vyr_road_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vyr_road_test.cpp LIBS platform ${CMAKE_DL_LIBS})
add_dependencies(vyr_road_test Vyr vyr_stand_in)
target_compile_definitions(vyr_road_test PRIVATE
  VYR_LIBRARY="$<TARGET_FILE:Vyr>"
  VYR_STAND_IN="$<TARGET_FILE:vyr_stand_in>")

# Engine libraries: (name, definitions).
foreach(variant
    "plain|"
    "short_pair|ENGINE_SHORT_PAIR"
    "throws|ENGINE_THROWS"
    "ex_cb|ENGINE_EX_CB"
    "init_fails|ENGINE_INIT_MS=300;ENGINE_INIT_RC=5"
    "init_slow|ENGINE_INIT_MS=1500;ENGINE_INIT_RC=0")
  string(REPLACE "|" ";" parts "${variant}")
  list(GET parts 0 name)
  list(SUBLIST parts 1 -1 defs)
  add_library(vyr_engine_${name} MODULE ${CMAKE_CURRENT_LIST_DIR}/vyr_test_engine.cpp)
  set_target_properties(vyr_engine_${name} PROPERTIES PREFIX "" OUTPUT_NAME "engine_${name}")
  if(defs)
    target_compile_definitions(vyr_engine_${name} PRIVATE ${defs})
  endif()
  add_dependencies(vyr_core_test vyr_engine_${name})
endforeach()
target_compile_definitions(vyr_core_test PRIVATE VYR_ENGINE_DIR="$<TARGET_FILE_DIR:vyr_engine_plain>")

kv_add_test(vyr_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vyr_e2e_test.cpp LIBS platform ${CMAKE_DL_LIBS})
add_dependencies(vyr_e2e_test Vyr morvel demo_pair)
target_compile_definitions(vyr_e2e_test PRIVATE
  VYR_LIBRARY="$<TARGET_FILE:Vyr>"
  VYR_MORVEL="$<TARGET_FILE:morvel>"
  VYR_DEMO_PAIR="${CMAKE_BINARY_DIR}/demo-pair")

add_library(vyr_test_preprocessor MODULE ${CMAKE_CURRENT_LIST_DIR}/vyr_test_preprocessor.cpp)
set_target_properties(vyr_test_preprocessor PROPERTIES OUTPUT_NAME "Pellagrin")
add_dependencies(vyr_core_test vyr_test_preprocessor)
target_compile_definitions(vyr_core_test PRIVATE VYR_PREPROCESSOR="$<TARGET_FILE:vyr_test_preprocessor>")
