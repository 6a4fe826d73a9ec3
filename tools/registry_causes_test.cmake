# The settings store as the installed tools meet it: damaged, on a full disk, and what regtool and
# regsvr refuse.
kv_add_test(registry_causes_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/registry_causes_test.cpp)
target_compile_definitions(registry_causes_test PRIVATE KV_CMAKE_COMMAND="${CMAKE_COMMAND}")
add_dependencies(registry_causes_test ye_pair morvel Vyr vyrctl Telvane telvane-tool KerrovaLexicon KerrovaTM2
                 regsvr tarrow regtool lexmake call_faults)
