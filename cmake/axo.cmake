# axo_folder_library(<target> [DEPS <targets>...])
# One static (PIC) library per source folder, made of every .cpp in it.
# A folder without sources yet becomes an interface target so that
# dependants can already name it. Every folder library is recorded (global
# property AXO_FOLDER_LIBRARIES, with its folder in AXO_FOLDER_<target>) for
# the fuzz targets and the layering test.
function(axo_folder_library target)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC ${A_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
  axo_register_folder_library(${target})
endfunction()

# axo_register_folder_library(<target>)
# Records a library built from the current source folder by other means
# (the generated schema classes) as that folder's library.
function(axo_register_folder_library target)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY AXO_FOLDER_LIBRARIES ${target})
  set_property(GLOBAL PROPERTY AXO_FOLDER_${target} ${folder})
endfunction()

# axo_test_compile_options(<variable>)
# The compile options of every test target, for test folders that make
# their targets themselves. g++ 12 at -O3 warns (-Wrestrict) inside
# libstdc++ on "text" + string concatenations, a false positive the tests
# would otherwise repeat.
function(axo_test_compile_options var)
  set(options)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(options -Wno-restrict)
  endif()
  set(${var} ${options} PARENT_SCOPE)
endfunction()

# axo_folder_tests(<folder> DEPS <targets>...)
# One GoogleTest executable per *_test.cpp file in tests/<folder>. The *.cpp
# helpers in tests/<folder>/support are built once into the library
# axo_test_<folder>_support (slashes as underscores), which every test of
# the folder links. Tests include from one root, tests/:
# "<folder>/support/<helper>.h", "<folder>/<header>.h".
function(axo_folder_tests folder)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/support/*.cpp)
  string(REPLACE "/" "_" prefix ${folder})
  axo_test_compile_options(test_options)
  set(support_lib)
  if(support)
    set(support_lib axo_test_${prefix}_support)
    add_library(${support_lib} STATIC ${support})
    target_include_directories(${support_lib} PUBLIC ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${support_lib} PUBLIC ${A_DEPS} GTest::gtest)
    target_compile_options(${support_lib} PRIVATE ${test_options})
    set_property(GLOBAL APPEND PROPERTY AXO_TEST_SUPPORT_LIBRARIES ${support_lib})
  endif()
  foreach(t ${tests})
    get_filename_component(name ${t} NAME_WE)
    set(exe ${prefix}_${name})
    add_executable(${exe} ${t})
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_options(${exe} PRIVATE ${test_options})
    target_link_libraries(${exe} PRIVATE ${support_lib} ${A_DEPS} GTest::gtest GTest::gtest_main)
    axo_link_runtime_support(${exe})
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 120 TEST_PREFIX "${prefix}/"
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
