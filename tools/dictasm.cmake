# The dictionary assembler: its parts in tools/dictasm_*.cpp, and the notations (engine/notation),
# whose objects reach every program or test that links dictasm_obj, so each one registers itself.
file(GLOB DICTASM_PARTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/dictasm_*.cpp)
add_library(dictasm_obj OBJECT ${DICTASM_PARTS})
target_link_libraries(dictasm_obj PUBLIC engine_notations morvel_core)
target_sources(dictasm_obj INTERFACE $<TARGET_OBJECTS:engine_notations>)
add_executable(dictasm dictasm.cpp)
target_link_libraries(dictasm PRIVATE dictasm_obj morvel_core)
