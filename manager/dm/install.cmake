# Dictionary maintenance in the installed system: the tool library beside the engine, the pair's
# information file (stored scrambled) in the program folder, and the pair's maintenance entries in
# the core level of its dictionary.
set(KV_DM_INFO ${CMAKE_BINARY_DIR}/dm/Sefwickye.ini)
add_custom_command(
  OUTPUT ${KV_DM_INFO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dm
  COMMAND dmtool scramble ${CMAKE_SOURCE_DIR}/data/dm/ye.info ${KV_DM_INFO}
  DEPENDS dmtool ${CMAKE_SOURCE_DIR}/data/dm/ye.info
  COMMENT "Writing the pair's dictionary-maintenance information file")
add_custom_target(dm_info ALL DEPENDS ${KV_DM_INFO})
install(TARGETS tarrow LIBRARY DESTINATION tools)
install(FILES ${KV_DM_INFO} DESTINATION .)
install(CODE "
  set(dict \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/UrEn/vada\")
  execute_process(COMMAND \"$<TARGET_FILE:dmtool>\" compile \"\${dict}\"
                          \"${CMAKE_SOURCE_DIR}/data/dm/ye-defaults.ent\" -1
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR \"the pair's maintenance entries did not compile into \${dict}\")
  endif()
")
