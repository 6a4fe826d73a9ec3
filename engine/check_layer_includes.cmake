# Two include checks of the layers.
#
# One engine layer: fails when a file of the folder DIR includes an engine header from a folder that
# is not in ALLOWED (comma-separated folders relative to ROOT: the layer's own and those below it).
# cmake -DDIR=... -DROOT=... -DALLOWED=... [-DSTAMP=file] -P check_layer_includes.cmake
#
# The top folders (without DIR): fails when a file below ROOT includes from a top folder, or a part
# of the manager, above its own or beside it. Tests are left out: they may use the tools (the
# dictionary writer) for fixtures.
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
  # The top folders from the bottom up, and the manager's parts among them; units of one rank (the
  # engine and the lexicon) stand beside each other and include neither. A file belongs to the
  # longest unit its path starts with: "manager" holds what lies in no named part of the manager.
  set(ranks platform base engine,lexicon
      manager/text manager/langid,manager/romanize manager/core manager/run manager/tm,manager/dm,manager/gateway
      manager,manager/api server tools data bench,fuzz)
  set(units "")
  set(rank 0)
  foreach(r ${ranks})
    string(REPLACE "," ";" names ${r})
    foreach(n ${names})
      set(rank_${n} ${rank})
      list(APPEND units ${n})
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()
  # The unit of a path relative to ROOT, or "" when it lies in none.
  function(unit_of path out)
    set(best "")
    foreach(u ${units})
      string(LENGTH "${u}" len)
      string(LENGTH "${best}" best_len)
      string(FIND "${path}" "${u}/" at)
      if(at EQUAL 0 AND len GREATER best_len)
        set(best ${u})
      endif()
    endforeach()
    set(${out} "${best}" PARENT_SCOPE)
  endfunction()
  foreach(top ${units})
    if(top MATCHES "/")
      continue()
    endif()
    file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${top}/*.h ${ROOT}/${top}/*.cpp ${ROOT}/${top}/*.inc
         ${ROOT}/${top}/*.c)
    foreach(rel ${files})
      if(rel MATCHES "(^|/)tests/")
        continue()
      endif()
      unit_of(${rel} own)
      file(STRINGS ${ROOT}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z]+/")
      foreach(line ${lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
        unit_of(${header} to)
        if(to STREQUAL "" OR to STREQUAL own)
          continue()
        endif()
        if(NOT rank_${to} LESS rank_${own})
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
