kv_add_test(support_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/support_codepage_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support_japanese_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support_uilang_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support_xml_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support_charclass_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support_files_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support_web_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support_names_test.cpp
  LIBS telvane_support)
