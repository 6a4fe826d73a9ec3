# kfstool killed at each of its writes, or held before its lock, and the next reader and writer.
# Its kill tables run kfstool a few hundred times: minutes on two busy cores.
kv_add_test(kfstool_faults_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/kfstool_faults_test.cpp LIBS morvel_core
            TIMEOUT 1500)
add_dependencies(kfstool_faults_test kfstool call_faults)
