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
# (name | fixture tree | what the check must say | what it must not say)
foreach(row
    "UpwardIncludeFails|tops_upward|manager/up.cpp: tools/dictasm.h|base/util/lock.h"
    "IncludeBesideFails|tops_beside|lexicon/beside.h: engine/base/settings.h|"
    "ManagerCoreIncludingTheExportsFails|tops_upward|manager/core/up.cpp: manager/api/road.h|regkey.h"
    "ManagerPartBesideFails|tops_beside|manager/tm/beside.cpp: manager/dm/dmu_api.h|")
  string(REPLACE "|" ";" parts "${row}")
  list(GET parts 0 name)
  list(GET parts 1 tree)
  list(GET parts 2 says)
  list(GET parts 3 never)
  add_test(NAME TopLayers.${name}
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR}/layers/${tree}
            -P ${CMAKE_SOURCE_DIR}/engine/check_layer_includes.cmake)
  set_tests_properties(TopLayers.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${says}")
  if(never)
    set_tests_properties(TopLayers.${name} PROPERTIES FAIL_REGULAR_EXPRESSION "${never}")
  endif()
endforeach()
add_test(NAME TopLayers.IncludesFromBelowPass
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR}/layers/tops_downward
          -P ${CMAKE_SOURCE_DIR}/engine/check_layer_includes.cmake)
