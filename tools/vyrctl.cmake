# Calls the engine manager's exports by hand; regsvr registers component libraries for setup files.
add_executable(vyrctl ${CMAKE_CURRENT_LIST_DIR}/vyrctl.cpp)
target_link_libraries(vyrctl PRIVATE vyr_core)
add_dependencies(vyrctl Vyr)
add_executable(regsvr ${CMAKE_CURRENT_LIST_DIR}/regsvr.cpp)
target_link_libraries(regsvr PRIVATE platform)
