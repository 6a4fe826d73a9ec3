# Keyed file system, dictionary interface and dictionary location; dictionaries are written at
# test time by the dictionary assembler linked in.
kv_add_test(store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_format_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/store_ops_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/store_util_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/store_dict_test.cpp
  LIBS dictasm_obj morvel_core)
