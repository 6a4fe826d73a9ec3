kv_add_test(langid_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/langid_core_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/langid_model_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/langid_guess_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/langid_corpus_test.cpp
  LIBS qoltwriter qoltcorpus)
