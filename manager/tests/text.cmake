# The text layer's tests; the converter runs against the real lexicon library and romaniser.
file(GLOB KVTEXT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/text_*_test.cpp)
kv_add_test(text_test SOURCES ${KVTEXT_TEST_SOURCES} LIBS kvtext lexicon_core vyr_romanize)
add_dependencies(text_test KerrovaLexicon)
target_compile_definitions(text_test PRIVATE KV_LEXICON_SO="$<TARGET_FILE:KerrovaLexicon>")
