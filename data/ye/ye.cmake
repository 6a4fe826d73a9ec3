# The Urdu-English pair: data/ye compiled into the dictionary of system "vada" (scripts/ye_dict.sh),
# and the test that translates the pair's test texts with it.
set(KV_YE_PAIR_DIR ${CMAKE_BINARY_DIR}/ye-pair)
file(GLOB KV_YE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/ye/*.src)
add_custom_command(
  OUTPUT ${KV_YE_PAIR_DIR}/vada.vad
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KV_YE_PAIR_DIR}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/ye_dict.sh ${CMAKE_BINARY_DIR} ${KV_YE_PAIR_DIR} vada
  DEPENDS dictasm ${KV_YE_SOURCES} ${CMAKE_SOURCE_DIR}/data/ye/lemmas.tsv ${CMAKE_SOURCE_DIR}/data/ye/animate.tsv ${CMAKE_SOURCE_DIR}/data/ye/placeholder-slots.tsv ${CMAKE_SOURCE_DIR}/scripts/ye_dict.sh
  COMMENT "Building the Urdu-English pair")
add_custom_target(ye_pair ALL DEPENDS ${KV_YE_PAIR_DIR}/vada.vad)

kv_add_test(ye_texts_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ye_texts_test.cpp LIBS dictasm_obj morvel_core)
target_compile_definitions(ye_texts_test PRIVATE YE_PAIR_DICT="${KV_YE_PAIR_DIR}/vada")
add_dependencies(ye_texts_test ye_pair morvel)

kv_add_test(ye_markup_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ye_markup_test.cpp LIBS morvel_core)
target_compile_definitions(ye_markup_test PRIVATE YE_PAIR_DICT="${KV_YE_PAIR_DIR}/vada")
add_dependencies(ye_markup_test ye_pair morvel)

# The pair's texts through the installed system (cmake --install of this build, vyrctl, the bus
# server): needs the whole build, as a user's installation does.
# The whole of every set through the road and the engine alone: it grows with the sets.
kv_add_test(ye_road_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ye_road_test.cpp LIBS platform TIMEOUT 900)
add_executable(ye_peak_memory ${CMAKE_CURRENT_LIST_DIR}/tests/peak_memory.cpp)
target_compile_definitions(ye_road_test PRIVATE KV_CMAKE_COMMAND="${CMAKE_COMMAND}"
                                                KV_PEAK_MEMORY="$<TARGET_FILE:ye_peak_memory>")
add_dependencies(ye_road_test ye_pair morvel Vyr vyrctl Telvane telvane-tool telvane-host KerrovaLexicon regsvr
                 ye_peak_memory)

# The lexicon table and the entries of nouns of several words are written from the vocabulary
# tables: this fails when they have drifted apart.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME UrduEnglishVocabulary.GeneratedPartsMatchTheTables
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/ye-lexicon.py --check)
  # The plurals it writes: the last word's ending gives them; a word ending in ے takes no ending.
  add_test(NAME UrduEnglishVocabulary.NounFormsFollowTheLastWordsEnding
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/tests/ye_lexicon_test.py)
  # Every -ing, past and participle form of the pair's English verbs is spelt as English spells it.
  add_test(NAME UrduEnglishVocabulary.VerbFormsAreSpeltAsEnglishSpellsThem
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/tests/ye_verb_forms_test.py)
  # The held-out set stays as written and shares no sentence template with the other sets.
  add_test(NAME UrduEnglishSets.HeldOutSetIsFrozenAndApart
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/ye-sets.py)
endif()

# What a user of the installed system must never meet (inputs overwritten, work files in the
# program folder, a read-only registry stopping reads, foreign letters from bad bytes).
kv_add_test(ye_user_guard_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ye_user_guard_test.cpp LIBS platform)
target_compile_definitions(ye_user_guard_test PRIVATE KV_CMAKE_COMMAND="${CMAKE_COMMAND}")
add_dependencies(ye_user_guard_test ye_pair morvel Vyr vyrctl Telvane telvane-tool telvane-host KerrovaLexicon
                 regsvr textconv lexmake KerrovaTM2 tarrow dm_info telvane_cpconv dmtool)
