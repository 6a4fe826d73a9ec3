# Text converted between charsets by the installed vyrctl and by textconv: what a charset cannot
# hold becomes one replacement each, counted on standard error.
kv_add_test(conversion_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/conversion_test.cpp)
target_compile_definitions(conversion_test PRIVATE KV_CMAKE_COMMAND="${CMAKE_COMMAND}")
add_dependencies(conversion_test ye_pair morvel Vyr vyrctl KerrovaLexicon KerrovaTM2 regsvr tarrow textconv langid-guess
                 qolt-model)
