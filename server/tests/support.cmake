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

# The conversion tool against iconv, run as a separate program.
kv_add_test(support_cpconv_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/support_cpconv_test.cpp)
target_compile_definitions(support_cpconv_test PRIVATE TELVANE_CPCONV_PATH="$<TARGET_FILE:telvane_cpconv>")
add_dependencies(support_cpconv_test telvane_cpconv)
