# The real cause of a failure, as the installed tools say it.
kv_add_test(tool_causes_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/tool_causes_test.cpp)
target_compile_definitions(tool_causes_test PRIVATE KV_CMAKE_COMMAND="${CMAKE_COMMAND}")
add_dependencies(tool_causes_test ye_pair morvel Vyr vyrctl Telvane telvane-tool telvane-host KerrovaLexicon
                 KerrovaTM2 regsvr tarrow kfstool dagprint ruledump lexdump langid-guess langid-eval qolt-build
                 regtool strprog)
