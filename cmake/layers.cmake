# axo_layering_test(NAME <test>)
# Adds the structural test of cmake/check_layers.cmake. Call it after every
# folder library and the composition root exist: it writes their folders
# and link dependencies (as configured) to the build tree for the check.
function(axo_layering_test)
  cmake_parse_arguments(A "" "NAME" "" ${ARGN})
  get_property(libs GLOBAL PROPERTY AXO_FOLDER_LIBRARIES)
  get_property(root GLOBAL PROPERTY AXO_COMPOSITION_ROOT)
  set(text "set(AXO_LAYER_TARGETS ${libs} ${root})\n")
  foreach(t ${libs} ${root})
    if(t STREQUAL root)
      set(folder library)
    else()
      get_property(folder GLOBAL PROPERTY AXO_FOLDER_${t})
    endif()
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
      set(has_sources OFF)
    else()
      get_target_property(deps ${t} LINK_LIBRARIES)
      set(has_sources ON)
    endif()
    if(NOT deps)
      set(deps "")
    endif()
    string(APPEND text "set(AXO_LAYER_FOLDER_${t} ${folder})\n"
                       "set(AXO_LAYER_DEPS_${t} ${deps})\n"
                       "set(AXO_LAYER_HAS_SOURCES_${t} ${has_sources})\n")
  endforeach()
  set(input ${PROJECT_BINARY_DIR}/layering_input.cmake)
  file(WRITE ${input} "${text}")
  add_test(NAME ${A_NAME}
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DINPUT=${input}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake)
endfunction()
