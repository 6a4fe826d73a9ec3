kv_add_test(morph_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/morph_strprog_test.cpp LIBS dictasm_obj morvel_core)
