# The identifier's model builder and its evaluation; both share the corpus reader.
find_package(ZLIB REQUIRED)
add_library(qoltcorpus STATIC ${CMAKE_CURRENT_LIST_DIR}/qolt_corpus.cpp)
target_link_libraries(qoltcorpus PUBLIC ZLIB::ZLIB)
add_executable(qolt-build ${CMAKE_CURRENT_LIST_DIR}/qolt_build.cpp)
target_link_libraries(qolt-build PRIVATE qoltwriter qoltcorpus)
add_executable(langid-guess ${CMAKE_CURRENT_LIST_DIR}/langid_guess.cpp)
target_link_libraries(langid-guess PRIVATE langid)
# The model is generated, never committed: `cmake --build . --target qolt-model` or the demo makes it,
# from installed text and the language packs scripts/langid-text.sh fetches once per machine (the
# build tree links to them; without a network the model is made from what is at hand).
set(LANGID_TEXT_ROOT ${CMAKE_BINARY_DIR}/langid-text)
set(KV_MODEL_BUILD "" CACHE PATH "An optimised build tree of this source that makes the language model \
for this one (test.sh's sanitizer build: its qolt-build is run by its tests, but takes minutes over the text)")
if(KV_MODEL_BUILD)
  # Always asks the other tree, which rebuilds the model only when it is out of date.
  add_custom_target(qolt-model
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/langid-text.sh ${LANGID_TEXT_ROOT}
    COMMAND ${CMAKE_COMMAND} --build ${KV_MODEL_BUILD} --target qolt-model
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KV_MODEL_BUILD}/tools/qolt.dat ${CMAKE_CURRENT_BINARY_DIR}/qolt.dat
    BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/qolt.dat VERBATIM)
else()
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/qolt.dat
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/langid-text.sh ${LANGID_TEXT_ROOT}
    COMMAND qolt-build -q --text-root ${LANGID_TEXT_ROOT} -o ${CMAKE_CURRENT_BINARY_DIR}/qolt.dat
    DEPENDS qolt-build ${PROJECT_SOURCE_DIR}/scripts/langid-text.sh VERBATIM)
  add_custom_target(qolt-model DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/qolt.dat)
endif()
# The evaluation compares with CLD2 and uchardet when their development packages are installed.
find_library(CLD2_LIB NAMES cld2)
find_library(UCHARDET_LIB NAMES uchardet)
find_path(CLD2_INCLUDE cld2/public/compact_lang_det.h)
find_path(UCHARDET_INCLUDE uchardet/uchardet.h)
if(CLD2_LIB AND UCHARDET_LIB AND CLD2_INCLUDE AND UCHARDET_INCLUDE)
  add_executable(langid-eval ${CMAKE_CURRENT_LIST_DIR}/langid_eval.cpp)
  target_include_directories(langid-eval PRIVATE ${CLD2_INCLUDE} ${UCHARDET_INCLUDE})
  target_compile_definitions(langid-eval PRIVATE LANGID_UDHR_DEFAULT="${LANGID_TEXT_ROOT}/udhr")
  target_link_libraries(langid-eval PRIVATE qoltwriter qoltcorpus ${CLD2_LIB} ${UCHARDET_LIB})
endif()
kv_add_test(qolt_build_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/qolt_build_test.cpp LIBS qoltwriter)
add_dependencies(qolt_build_test qolt-build langid-guess qolt-model)
