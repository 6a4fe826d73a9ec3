# Runs the server's translation road in-process for one chunk.
add_executable(telvane-tool ${CMAKE_CURRENT_LIST_DIR}/telvane_tool.cpp)
target_link_libraries(telvane-tool PRIVATE telvane_engine)
install(TARGETS telvane-tool DESTINATION tools)
