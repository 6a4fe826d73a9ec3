# The engine's include check: an upward include is refused (naming the file and the header), an
# include from the layer's own folder or below passes.
add_test(NAME EngineLayers.UpwardIncludeFails
  COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_CURRENT_LIST_DIR}/layers/upward -DROOT=${CMAKE_SOURCE_DIR}
          -DALLOWED=engine/base -P ${CMAKE_SOURCE_DIR}/engine/check_layer_includes.cmake)
set_tests_properties(EngineLayers.UpwardIncludeFails PROPERTIES
  PASS_REGULAR_EXPRESSION "upward/reach_up.h: engine/main/engine.h"
  FAIL_REGULAR_EXPRESSION "reach_up.h: engine/base/settings.h")
add_test(NAME EngineLayers.IncludesFromBelowPass
  COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_CURRENT_LIST_DIR}/layers/downward -DROOT=${CMAKE_SOURCE_DIR}
          -DALLOWED=engine/base,engine/memory -P ${CMAKE_SOURCE_DIR}/engine/check_layer_includes.cmake)
# The same check over the top folders and the manager's parts: a library including a tool, the
# lexicon the engine beside it, the manager's core the exports above it or one part of the manager
# another beside it, is refused; includes from below and tests pass.
add_test(NAME TopLayers.UpwardIncludeFails
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR}/layers/tops_upward
          -P ${CMAKE_SOURCE_DIR}/engine/check_layer_includes.cmake)
set_tests_properties(TopLayers.UpwardIncludeFails PROPERTIES
  PASS_REGULAR_EXPRESSION "manager/up.cpp: tools/dictasm.h" FAIL_REGULAR_EXPRESSION "base/util/lock.h")
add_test(NAME TopLayers.IncludeBesideFails
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR}/layers/tops_beside
          -P ${CMAKE_SOURCE_DIR}/engine/check_layer_includes.cmake)
set_tests_properties(TopLayers.IncludeBesideFails PROPERTIES
  PASS_REGULAR_EXPRESSION "lexicon/beside.h: engine/base/settings.h")
add_test(NAME TopLayers.IncludesFromBelowPass
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR}/layers/tops_downward
          -P ${CMAKE_SOURCE_DIR}/engine/check_layer_includes.cmake)
add_test(NAME TopLayers.ManagerCoreIncludingTheExportsFails
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR}/layers/tops_upward
          -P ${CMAKE_SOURCE_DIR}/engine/check_layer_includes.cmake)
set_tests_properties(TopLayers.ManagerCoreIncludingTheExportsFails PROPERTIES
  PASS_REGULAR_EXPRESSION "manager/core/up.cpp: manager/api/road.h" FAIL_REGULAR_EXPRESSION "regkey.h")
add_test(NAME TopLayers.ManagerPartBesideFails
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR}/layers/tops_beside
          -P ${CMAKE_SOURCE_DIR}/engine/check_layer_includes.cmake)
set_tests_properties(TopLayers.ManagerPartBesideFails PROPERTIES
  PASS_REGULAR_EXPRESSION "manager/tm/beside.cpp: manager/dm/dmu_api.h")
