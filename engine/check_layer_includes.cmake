# Two include checks of the layers.
#
# One engine layer: fails when a file of the folder DIR includes an engine header from a folder that
# is not in ALLOWED (comma-separated folders relative to ROOT: the layer's own and those below it).
# cmake -DDIR=... -DROOT=... -DALLOWED=... [-DSTAMP=file] -P check_layer_includes.cmake
#
# The top folders (without DIR): fails when a file below ROOT includes from a top folder above its
# own or beside it. Tests are left out: they may use the tools (the dictionary writer) for fixtures.
# cmake -DROOT=... [-DSTAMP=file] -P check_layer_includes.cmake
cmake_minimum_required(VERSION 3.25)

function(report bad)
  if(bad)
    list(JOIN bad "\n  " text)
    message(FATAL_ERROR "Include from a layer above or beside this one:\n  ${text}")
  endif()
endfunction()

set(bad "")
if(DIR)
  string(REPLACE "," ";" allowed "${ALLOWED}")
  file(GLOB files ${DIR}/*.h ${DIR}/*.cpp ${DIR}/*.inc)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"engine/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      get_filename_component(folder ${header} DIRECTORY)
      if(NOT folder IN_LIST allowed)
        file(RELATIVE_PATH rel ${ROOT} ${f})
        list(APPEND bad "${rel}: ${header}")
      endif()
    endforeach()
  endforeach()
else()
  # The top folders from the bottom up; folders of one rank (the engine and the lexicon) stand beside
  # each other and include neither.
  set(ranks platform base engine,lexicon manager server tools data bench,fuzz)
  # The dictionary maintenance tool (the dmtool program and the plug-in the manager loads by name) is
  # built over the dictionary writer of tools/ and ranks with the tools.
  set(as_tools manager/dm/tool/)
  set(tops "")
  set(rank 0)
  foreach(r ${ranks})
    string(REPLACE "," ";" names ${r})
    foreach(n ${names})
      set(rank_${n} ${rank})
      list(APPEND tops ${n})
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()
  foreach(top ${tops})
    file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${top}/*.h ${ROOT}/${top}/*.cpp ${ROOT}/${top}/*.inc
         ${ROOT}/${top}/*.c)
    foreach(rel ${files})
      if(rel MATCHES "(^|/)tests/")
        continue()
      endif()
      set(own ${top})
      foreach(t ${as_tools})
        string(FIND "${rel}" "${t}" at)
        if(at EQUAL 0)
          set(own tools)
        endif()
      endforeach()
      file(STRINGS ${ROOT}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z]+/")
      foreach(line ${lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z]+)/.*" "\\1" to "${line}")
        if(NOT DEFINED rank_${to} OR to STREQUAL own)
          continue()
        endif()
        if(NOT rank_${to} LESS rank_${own})
          string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
          list(APPEND bad "${rel}: ${header}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endif()
report("${bad}")
if(STAMP)
  file(TOUCH ${STAMP})
endif()
