# The installed system, laid out under the prefix as the server and the manager look for it:
#   <prefix>/            the program folder: Telvane, libVyr.so, vyrctl
#   <prefix>/tools/      morvel, libKerrovaLexicon.so, regsvr
#   <prefix>/UrEn/       UR-EN.din and the compiled dictionary of system "vada"
install(TARGETS Telvane vyrctl RUNTIME DESTINATION .)
install(TARGETS Vyr LIBRARY DESTINATION .)
install(TARGETS morvel regsvr RUNTIME DESTINATION tools)
install(TARGETS KerrovaLexicon LIBRARY DESTINATION tools)

# The demo dictionary (for the tests that need a small one) under the system's name.
set(KV_DEMO_PAIR_DIR ${CMAKE_BINARY_DIR}/demo-pair)
add_custom_command(
  OUTPUT ${KV_DEMO_PAIR_DIR}/vada.vad
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KV_DEMO_PAIR_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_DEMO_PAIR_DIR}
  COMMAND dictasm ${CMAKE_SOURCE_DIR}/data/demo/demo.src ${KV_DEMO_PAIR_DIR} vada
  DEPENDS dictasm ${CMAKE_SOURCE_DIR}/data/demo/demo.src
  COMMENT "Building the demo pair's dictionary")
add_custom_target(demo_pair ALL DEPENDS ${KV_DEMO_PAIR_DIR}/vada.vad)
# The Urdu-English pair of data/ye (built by data/ye/ye.cmake) is system "vada".
install(FILES ${CMAKE_SOURCE_DIR}/data/ye/UR-EN.din DESTINATION UrEn)
install(DIRECTORY ${CMAKE_BINARY_DIR}/ye-pair/ DESTINATION UrEn)

# The identifier's model when the build has made it (`--target qolt-model` or the demo).
install(FILES ${CMAKE_BINARY_DIR}/tools/qolt.dat DESTINATION tools OPTIONAL)

# Dictionary maintenance (after the pair is in place).
include(${CMAKE_SOURCE_DIR}/manager/dm/install.cmake)
