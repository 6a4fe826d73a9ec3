# Translations through vyrctl under faults: full disks, a failing or missing engine, killed runs.
kv_add_test(vyr_faults_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/vyr_faults_test.cpp LIBS platform)
add_dependencies(vyr_faults_test Vyr vyrctl vyr_stand_in)
target_compile_definitions(vyr_faults_test PRIVATE
  VYR_LIBRARY="$<TARGET_FILE:Vyr>"
  VYRCTL="$<TARGET_FILE:vyrctl>"
  VYR_STAND_IN="$<TARGET_FILE:vyr_stand_in>")
