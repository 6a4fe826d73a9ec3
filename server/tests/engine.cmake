# A stand-in engine library with the exports the server calls, for tests that must not depend on
# the real one.
add_library(standin_vyr SHARED ${CMAKE_CURRENT_LIST_DIR}/standin_vyr.cpp)
set_target_properties(standin_vyr PROPERTIES OUTPUT_NAME Vyr LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/standin
  CXX_VISIBILITY_PRESET hidden)
# Without unique symbols the library really unloads, so the tests can count loads.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(standin_vyr PRIVATE -fno-gnu-unique)
endif()

kv_add_test(engine_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/engine_options_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_registry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_techdicts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_chunk_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_features_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_request_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine_reply_test.cpp
  LIBS telvane_engine)
target_compile_definitions(engine_tests PRIVATE STANDIN_VYR_PATH="$<TARGET_FILE:standin_vyr>"
  REAL_VYR_PATH="$<TARGET_FILE:Vyr>" REAL_MORVEL_PATH="$<TARGET_FILE:morvel>"
  DEMO_PAIR_DIR="${CMAKE_BINARY_DIR}/demo-pair" DEMO_INFO_FILE="${CMAKE_SOURCE_DIR}/data/demo/UR-EN.din")
add_dependencies(engine_tests standin_vyr Vyr morvel demo_pair)
