# The road's conversions with the flags of a request.
kv_add_test(vyr_road_conversion_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vyr_road_conversion_test.cpp LIBS vyr_api)

add_library(vyr_test_lexicon MODULE ${CMAKE_CURRENT_LIST_DIR}/vyr_test_lexicon.cpp)
add_dependencies(vyr_road_test vyr_test_lexicon)
target_compile_definitions(vyr_road_test PRIVATE VYR_TEST_LEXICON="$<TARGET_FILE:vyr_test_lexicon>")
add_dependencies(vyr_road_test vyr_test_preprocessor)
target_compile_definitions(vyr_road_test PRIVATE VYR_PREPROCESSOR="$<TARGET_FILE:vyr_test_preprocessor>")
