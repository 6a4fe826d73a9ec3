# Grammar rows: every case of a grammar/*.row is one test, GrammarRow.<file>.<case>, that
# assembles the case's dictionary (a shared fixture of grammar/fixtures and the row's lines over
# it) with dictasm and runs morvel over the case's input; a file without cases is one test,
# GrammarRow.<file> (the format is described in grammar_row.cpp). Later grammar work adds rows and
# cases, not code.
add_executable(grammar_row ${CMAKE_CURRENT_LIST_DIR}/grammar_row.cpp)
target_link_libraries(grammar_row PRIVATE kvtestsupport)
add_dependencies(grammar_row morvel dictasm)
set(GRAMMAR_ROW_COMMAND grammar_row $<TARGET_FILE:dictasm> $<TARGET_FILE:morvel>)
file(GLOB GRAMMAR_ROWS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/grammar/*.row)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GRAMMAR_ROWS})
foreach(row ${GRAMMAR_ROWS})
  get_filename_component(name ${row} NAME_WE)
  file(STRINGS ${row} case_lines REGEX "^\\[case [^]]+\\]\r?$")
  if(NOT case_lines)
    add_test(NAME GrammarRow.${name} COMMAND ${GRAMMAR_ROW_COMMAND} ${row})
  endif()
  foreach(line ${case_lines})
    string(REGEX REPLACE "^\\[case ([^]]+)\\]\r?$" "\\1" case "${line}")
    add_test(NAME GrammarRow.${name}.${case} COMMAND ${GRAMMAR_ROW_COMMAND} ${row} ${case})
  endforeach()
endforeach()
# The runner itself: a row that expects what morvel does not do fails, and says where.
foreach(check
    "wrong_exit|exit code 0, expected 1"
    "wrong_console|console output lacks, at this point: \"Successful parse"
    "wrong_file|file tar.out holds:"
    "present_file|file tar.out is there"
    "case_over_fixture|case_over_fixture.row \\[case wrong\\]: exit code 0, expected 1")
  string(REPLACE "|" ";" parts "${check}")
  list(GET parts 0 name)
  list(GET parts 1 message)
  add_test(NAME GrammarRow.Runner.${name}
    COMMAND ${GRAMMAR_ROW_COMMAND} ${CMAKE_CURRENT_LIST_DIR}/grammar_runner/${name}.row)
  set_tests_properties(GrammarRow.Runner.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${message}")
endforeach()
# Only the case named runs: the one over the fixture holds.
add_test(NAME GrammarRow.Runner.case_replaces_the_fixtures_record
  COMMAND ${GRAMMAR_ROW_COMMAND} ${CMAKE_CURRENT_LIST_DIR}/grammar_runner/case_over_fixture.row replaces)
