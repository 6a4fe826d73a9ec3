# Typed lines through the console's line input with the engine's formats, and arbitrary bytes
# drawn on the screen copy and moved by the scrolling routines.
kv_add_fuzzer(fuzz_console SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_fuzz.cpp LIBS morvel_core)
