# A small host: registers the server, translates a file through it on the session bus.
add_executable(telvane-host ${CMAKE_CURRENT_LIST_DIR}/telvane_host.cpp)
target_link_libraries(telvane-host PRIVATE telvane_com)
install(TARGETS telvane-host DESTINATION tools)
