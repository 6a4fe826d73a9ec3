# The tools as programs: bad input gives a message naming it and a non-zero exit.
kv_add_test(cli_tools_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/cli_tools_test.cpp)
add_dependencies(cli_tools_test dictasm regtool kfstool telvane_cpconv morvel dagprint langid-guess langid-eval
                 lexdump lexmake qolt-build regsvr romanize ruledump strprog telvane-host telvane-tool textconv vyrctl Vyr Telvane dmtool call_faults)
kv_add_test(dictasm_rows_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/dictasm_rows_test.cpp LIBS dictasm_obj morvel_core)
# What the installed tools say on failure: exit status, the cause on standard error, clean output.
kv_add_test(tool_messages_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/tool_messages_test.cpp)
target_compile_definitions(tool_messages_test PRIVATE KV_CMAKE_COMMAND="${CMAKE_COMMAND}")
add_dependencies(tool_messages_test ye_pair morvel Vyr vyrctl Telvane telvane-tool telvane-host KerrovaLexicon
                 KerrovaTM2 regsvr tarrow kfstool dagprint ruledump dictasm textconv telvane_cpconv lexmake
                 langid-guess langid-eval qolt-build lexdump dmtool romanize regtool strprog)
