kv_add_test(generate_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/generate_output_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/generate_forms_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/generate_fragment_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/generate_english_test.cpp
  LIBS dictasm_obj morvel_core)
