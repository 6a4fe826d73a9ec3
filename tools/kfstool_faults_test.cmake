# kfstool killed at each of its writes, or held before its lock, and the next reader and writer.
kv_add_test(kfstool_faults_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/kfstool_faults_test.cpp LIBS morvel_core)
add_dependencies(kfstool_faults_test kfstool call_faults)
