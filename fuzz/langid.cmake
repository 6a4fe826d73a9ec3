# The identifier's model loader and its detection over arbitrary bytes (the libraries are built
# with coverage instrumentation whenever the fuzz targets are).
kv_add_fuzzer(fuzz_langid_model SOURCES ${CMAKE_CURRENT_LIST_DIR}/langid_model_fuzz.cpp LIBS qoltwriter)
kv_add_fuzzer(fuzz_langid_detect SOURCES ${CMAKE_CURRENT_LIST_DIR}/langid_detect_fuzz.cpp LIBS qoltwriter)
kv_add_fuzzer(fuzz_langid_guess SOURCES ${CMAKE_CURRENT_LIST_DIR}/langid_guess_fuzz.cpp LIBS langid)
