# The server's UTF-8 decoder, XML unescaper and Japanese mapper on arbitrary bytes.
kv_add_fuzzer(fuzz_telvane_support SOURCES ${CMAKE_CURRENT_LIST_DIR}/telvane_support_fuzz.cpp LIBS telvane_support)
