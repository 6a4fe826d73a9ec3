# Grammar rows: every grammar/*.row is one test that assembles the row's dictionary with dictasm
# and runs morvel over the row's input (the format is described in grammar_row.cpp). Later
# grammar work adds rows, not code.
add_executable(grammar_row ${CMAKE_CURRENT_LIST_DIR}/grammar_row.cpp)
target_link_libraries(grammar_row PRIVATE kvtestsupport)
add_dependencies(grammar_row morvel dictasm)
set(GRAMMAR_ROW_COMMAND grammar_row $<TARGET_FILE:dictasm> $<TARGET_FILE:morvel>)
file(GLOB GRAMMAR_ROWS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/grammar/*.row)
foreach(row ${GRAMMAR_ROWS})
  get_filename_component(name ${row} NAME_WE)
  add_test(NAME GrammarRow.${name} COMMAND ${GRAMMAR_ROW_COMMAND} ${row})
endforeach()
# The runner itself: a row that expects what morvel does not do fails, and says where.
foreach(check
    "wrong_exit|exit code 0, expected 1"
    "wrong_console|console output lacks, at this point: \"Successful parse"
    "wrong_file|file tar.out holds:"
    "present_file|file tar.out is there")
  string(REPLACE "|" ";" parts "${check}")
  list(GET parts 0 name)
  list(GET parts 1 message)
  add_test(NAME GrammarRow.Runner.${name}
    COMMAND ${GRAMMAR_ROW_COMMAND} ${CMAKE_CURRENT_LIST_DIR}/grammar_runner/${name}.row)
  set_tests_properties(GrammarRow.Runner.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${message}")
endforeach()
