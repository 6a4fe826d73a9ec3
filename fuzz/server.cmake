# The server's readers of what callers and translation servers send: option text, the request
# message and format detection, the reply reader; and calls by member number with any arguments.
kv_add_fuzzer(fuzz_server_options SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_options_fuzz.cpp LIBS telvane_engine)
kv_add_fuzzer(fuzz_server_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_reply_fuzz.cpp LIBS telvane_engine)
kv_add_fuzzer(fuzz_server_invoke SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_invoke_fuzz.cpp LIBS telvane_com)
