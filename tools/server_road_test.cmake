# The server's road through the installed telvane-tool, telvane-host and Telvane.
kv_add_test(server_road_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/server_road_test.cpp)
target_compile_definitions(server_road_test PRIVATE KV_CMAKE_COMMAND="${CMAKE_COMMAND}")
add_dependencies(server_road_test ye_pair morvel Vyr vyrctl Telvane telvane-tool telvane-host KerrovaLexicon
                 KerrovaTM2 regsvr tarrow regtool)
