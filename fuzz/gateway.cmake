# The gateway client against a peer that sends anything: a download, and a refresh of the systems
# (login, name, list, domains).
kv_add_fuzzer(fuzz_gateway SOURCES ${CMAKE_CURRENT_LIST_DIR}/gateway_fuzz.cpp LIBS vyr_gateway)
kv_add_fuzzer(fuzz_gateway_login SOURCES ${CMAKE_CURRENT_LIST_DIR}/gateway_login_fuzz.cpp LIBS vyr_gateway_systems)
