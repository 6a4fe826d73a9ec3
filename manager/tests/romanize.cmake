# A stand-in diacritiser the romaniser binds by name; the tests point it at their own folder.
add_library(Sorvance SHARED ${CMAKE_CURRENT_LIST_DIR}/romanize_test_diacritiser.cpp)
set_target_properties(Sorvance PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/sorvance)
kv_add_test(romanize_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/romanize_test.cpp LIBS vyr_romanize)
target_compile_definitions(romanize_test PRIVATE SORVANCE_DIR="${CMAKE_CURRENT_BINARY_DIR}/sorvance/")
add_dependencies(romanize_test Sorvance)
add_library(SorvanceWithoutDiac SHARED ${CMAKE_CURRENT_LIST_DIR}/romanize_test_diacritiser.cpp)
target_compile_definitions(SorvanceWithoutDiac PRIVATE SORVANCE_WITHOUT_DIAC)
set_target_properties(SorvanceWithoutDiac PROPERTIES OUTPUT_NAME Sorvance
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/sorvance-without-diac)
target_compile_definitions(romanize_test PRIVATE SORVANCE_WITHOUT_DIAC_DIR="${CMAKE_CURRENT_BINARY_DIR}/sorvance-without-diac/")
add_dependencies(romanize_test SorvanceWithoutDiac)
