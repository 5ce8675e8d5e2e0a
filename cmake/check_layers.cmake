cmake_minimum_required(VERSION 3.25)

# Layering check, run by CTest (see axo_layering_test in cmake/layers.cmake):
#   cmake -DSOURCE_DIR=<tree> -DINPUT=<build>/layering_input.cmake -P check_layers.cmake
#
# 1. Every quoted #include of every source folder names a folder that the
#    folder's layer may use (AXO_ALLOWED_<layer> below).
# 2. Every folder library's declared link dependencies on other folder
#    libraries are exactly the folders its sources include (a folder without
#    sources yet: no more than its layer allows; the composition root links
#    every technology, so only: at least what it includes).
# Include paths map to folders by their first components ("dsp/x.h" ->
# dsp, "headphone/engine/x.h" -> headphone/engine); "axotech/" is the
# public header folder include/, "qelcs/" the generated schema classes of
# roommodel/proto. A quoted include that names no folder must be a file next
# to the including one.

set(AXO_LAYERS platform dsp headphone/engine framework include speaker headphone/tech roommodel
               roommodel/proto library)
set(AXO_ALLOWED_platform "")
set(AXO_ALLOWED_include "")
set(AXO_ALLOWED_dsp platform)
set(AXO_ALLOWED_headphone/engine platform)
set(AXO_ALLOWED_framework platform include)
set(AXO_ALLOWED_speaker framework dsp platform)
set(AXO_ALLOWED_headphone/tech framework headphone/engine roommodel platform)
set(AXO_ALLOWED_roommodel headphone/engine roommodel/proto platform)
set(AXO_ALLOWED_roommodel/proto "")
set(AXO_ALLOWED_library ${AXO_LAYERS})

include(${INPUT})  # AXO_LAYER_TARGETS, AXO_LAYER_FOLDER_<t>, AXO_LAYER_DEPS_<t>, AXO_LAYER_HAS_SOURCES_<t>

set(errors "")
macro(fail msg)
  string(APPEND errors "  ${msg}\n")
endmacro()

# Folder of an include path, or "" when it names none.
function(include_layer path out)
  set(layer "")
  if(path MATCHES "^axotech/")
    set(layer include)
  elseif(path MATCHES "^qelcs/")
    set(layer roommodel/proto)
  else()
    foreach(l ${AXO_LAYERS})
      string(LENGTH "${l}" n)
      string(LENGTH "${layer}" m)
      if(path MATCHES "^${l}/" AND n GREATER m)
        set(layer ${l})
      endif()
    endforeach()
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

foreach(layer ${AXO_LAYERS})
  set(dir ${SOURCE_DIR}/${layer})
  if(NOT IS_DIRECTORY ${dir})
    continue()
  endif()
  if(layer STREQUAL "include")
    file(GLOB_RECURSE files ${dir}/*.h)
  else()
    file(GLOB files ${dir}/*.cpp ${dir}/*.h ${dir}/*.inc)
  endif()
  set(used_${layer} "")
  foreach(f ${files})
    file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
    get_filename_component(fdir ${f} DIRECTORY)
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" inc "${line}")
      include_layer("${inc}" to)
      if(to STREQUAL "")
        if(NOT EXISTS ${fdir}/${inc})
          fail("${rel}: \"${inc}\" names no folder and no file next to it")
        endif()
        continue()
      endif()
      if(to STREQUAL layer)
        continue()
      endif()
      if(NOT to IN_LIST AXO_ALLOWED_${layer})
        fail("${rel}: includes \"${inc}\" from ${to}/, which ${layer}/ may not use")
      endif()
      list(APPEND used_${layer} ${to})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES used_${layer})
endforeach()

# Link dependencies against includes.
foreach(t ${AXO_LAYER_TARGETS})
  set(map_${AXO_LAYER_FOLDER_${t}} ${t})
endforeach()
foreach(t ${AXO_LAYER_TARGETS})
  set(layer ${AXO_LAYER_FOLDER_${t}})
  set(declared "")
  foreach(d ${AXO_LAYER_DEPS_${t}})
    if(d IN_LIST AXO_LAYER_TARGETS)
      list(APPEND declared ${AXO_LAYER_FOLDER_${d}})
    endif()
  endforeach()
  set(included "")
  foreach(u ${used_${layer}})
    if(DEFINED map_${u})  # include/ has no library
      list(APPEND included ${u})
    endif()
  endforeach()
  foreach(d ${declared})
    if(NOT d IN_LIST AXO_ALLOWED_${layer})
      fail("${t} (${layer}/) links ${map_${d}} (${d}/), which its layer may not use")
    elseif(AXO_LAYER_HAS_SOURCES_${t} AND NOT layer STREQUAL "library" AND NOT d IN_LIST included)
      fail("${t} (${layer}/) links ${map_${d}} but includes nothing from ${d}/")
    endif()
  endforeach()
  foreach(u ${included})
    if(NOT u IN_LIST declared)
      fail("${t} (${layer}/) includes from ${u}/ but does not link ${map_${u}}")
    endif()
  endforeach()
endforeach()

if(errors)
  message(FATAL_ERROR "layering violations:\n${errors}")
endif()
list(LENGTH AXO_LAYER_TARGETS n)
message(STATUS "layering: ${n} folder libraries checked")
