# kfstool killed at each of its writes, or held before its lock, and the next reader and writer.
add_library(stop_at_call MODULE ${CMAKE_CURRENT_LIST_DIR}/tests/stop_at_call.c)
# Not instrumented itself: it sits in front of the sanitizers' own wrappers of the same calls.
target_compile_options(stop_at_call PRIVATE -fno-sanitize=all)
target_link_options(stop_at_call PRIVATE -fno-sanitize=all)
target_link_libraries(stop_at_call PRIVATE ${CMAKE_DL_LIBS})
kv_add_test(kfstool_faults_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/kfstool_faults_test.cpp LIBS morvel_core)
target_compile_definitions(kfstool_faults_test PRIVATE KV_STOP_AT_CALL="$<TARGET_FILE:stop_at_call>")
add_dependencies(kfstool_faults_test kfstool stop_at_call)
