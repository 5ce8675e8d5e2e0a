# Checking builds: AXO_SANITIZE (address, undefined, float), AXO_TSAN
# (threads) and AXO_FUZZ (libFuzzer; implies AXO_SANITIZE). A checking build
# keeps assertions compiled in whatever its build type, so that the death
# tests and the runtime asserts run; optimised builds stay NDEBUG.

if(AXO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "AXO_FUZZ needs clang (libFuzzer): configure with CXX=clang++-14 CC=clang-14")
  endif()
  set(AXO_SANITIZE ON)
endif()
if(AXO_TSAN AND AXO_SANITIZE)
  message(FATAL_ERROR "AXO_TSAN cannot be combined with AXO_SANITIZE or AXO_FUZZ")
endif()

if(AXO_SANITIZE OR AXO_TSAN)
  foreach(lang C CXX)
    foreach(cfg DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
      string(REGEX REPLACE "(^| )[-/]D *NDEBUG( |$)" " " CMAKE_${lang}_FLAGS_${cfg} "${CMAKE_${lang}_FLAGS_${cfg}}")
    endforeach()
  endforeach()
endif()

if(AXO_SANITIZE)
  set(AXO_SAN_FLAGS -fsanitize=address,undefined -fsanitize=float-cast-overflow,float-divide-by-zero
                    -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${AXO_SAN_FLAGS})
  add_link_options(${AXO_SAN_FLAGS})
endif()
if(AXO_FUZZ)
  # Coverage feedback for the fuzzer in every object; the fuzz targets alone
  # link libFuzzer's main (tests/fuzz).
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()

if(AXO_TSAN)
  set(AXO_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${AXO_TSAN_FLAGS})
  add_link_options(${AXO_TSAN_FLAGS})
  # std::recursive_timed_mutex::try_lock_for reaches pthread_mutex_clocklock,
  # which this toolchain's thread sanitizer does not intercept: it would
  # miss the lock and report a race on the data it guards. The interposer
  # maps the call onto pthread_mutex_timedlock, which it does intercept.
  add_library(axo_tsan_interposer OBJECT ${PROJECT_SOURCE_DIR}/tests/tsan/pthread_clocklock.cpp)
endif()

# axo_link_runtime_support(<target>)
# Links what a checking build adds to every executable and shared library
# (today the thread-sanitizer interposer); nothing in other builds.
function(axo_link_runtime_support target)
  if(TARGET axo_tsan_interposer)
    target_link_libraries(${target} PRIVATE axo_tsan_interposer)
  endif()
endfunction()
