kv_add_test(lexicon_store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_test.cpp ${CMAKE_CURRENT_LIST_DIR}/registration_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/dump_test.cpp ${CMAKE_CURRENT_LIST_DIR}/morphology_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/lexsource_test.cpp ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
  LIBS lexicon_core)
target_compile_definitions(lexicon_store_test PRIVATE KV_DATA_DIR="${CMAKE_SOURCE_DIR}/data")
kv_add_test(lexicon_exports_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/exports_test.cpp LIBS lexicon_core)
add_dependencies(lexicon_exports_test KerrovaLexicon)
target_compile_definitions(lexicon_exports_test PRIVATE KV_LEXICON_SO="$<TARGET_FILE:KerrovaLexicon>")
# Its own program: the exports test keeps the library loaded for the whole run.
kv_add_test(lexicon_unload_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/unload_test.cpp LIBS lexicon_core)
add_dependencies(lexicon_unload_test KerrovaLexicon)
target_compile_definitions(lexicon_unload_test PRIVATE KV_LEXICON_SO="$<TARGET_FILE:KerrovaLexicon>")
# Edits a lexicon through the library's exports, for the tests that kill it part-way.
add_executable(lexicon_edit_child ${CMAKE_CURRENT_LIST_DIR}/edit_child.cpp)
target_link_libraries(lexicon_edit_child PRIVATE KerrovaLexicon)
add_dependencies(lexicon_store_test lexicon_edit_child call_faults)
target_compile_definitions(lexicon_store_test PRIVATE KV_LEXICON_EDIT_CHILD="$<TARGET_FILE:lexicon_edit_child>")
