# The dictionary assembler. Its notations live in tools/dictasm_*.cpp; they are an OBJECT library
# so that every notation's self-registration is linked in (tests link it too).
file(GLOB DICTASM_PARTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/dictasm_*.cpp)
add_library(dictasm_obj OBJECT ${DICTASM_PARTS})
target_link_libraries(dictasm_obj PUBLIC morvel_core)
add_executable(dictasm dictasm.cpp)
target_link_libraries(dictasm PRIVATE dictasm_obj morvel_core)
