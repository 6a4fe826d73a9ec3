kv_add_test(util_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/util_array_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/util_list_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/util_strings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/util_tokenizer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/util_infofile_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/util_containers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/util_ctstring_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/util_random_test.cpp
  LIBS kvutil)
