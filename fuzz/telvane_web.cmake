# The server's URL and HTML page helpers and its XML element extraction.
kv_add_fuzzer(fuzz_telvane_web SOURCES ${CMAKE_CURRENT_LIST_DIR}/telvane_web_fuzz.cpp LIBS telvane_support)
