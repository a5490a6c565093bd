# Helpers shared by every folder: warnings for our own code, one test binary per library.

# Warnings stop the build only where our own checks ask for it (scripts/test): a user's or a
# packager's build must not fail on a new compiler's new warning.
option(VESTALOOM_WERROR "Treat compiler warnings in Vestaloom's own code as errors" OFF)

function(vestaloom_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(VESTALOOM_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # g++ 12 at -O3 warns falsely inside libstdc++: that `"text" + std::string&&` copies overlapping
  # memory (-Wrestrict), and that a set built from a list of strings reads past an array
  # (-Warray-bounds, from <tuple>). Only there are those two left out, so Release builds stay clean.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:Release>:-Wno-restrict;-Wno-array-bounds>")
  endif()
endfunction()

# vestaloom_library(name SOURCES ... DEPS ...): a static library rooted at src/.
function(vestaloom_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  vestaloom_warnings(${name})
endfunction()

# vestaloom_tests(name SOURCES ... DEPS ... [WINDOW] [SERIAL] [WINDOW_MANAGER]): a GoogleTest
# binary registered with CTest. WINDOW tests need an X display; scripts/test runs CTest under
# xvfb-run. SERIAL tests measure contention of their own and run while no other test does.
# WINDOW_MANAGER tests each run on a display of their own that a window manager manages
# (testing/with_window_manager), as a user's desktop is: once under openbox, and again under
# fluxbox, i3, icewm, xfwm4 and fvwm3, with names starting "fluxbox.", "i3.", "icewm.", "xfwm4." and
# "fvwm3.".
function(vestaloom_tests name)
  cmake_parse_arguments(ARG "WINDOW;SERIAL;WINDOW_MANAGER" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_WINDOW_MANAGER)
    set(ARG_WINDOW TRUE)
    # CTest runs each of the binary's tests through the wrapper.
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/testing/with_window_manager)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vestaloom_testing GTest::gmock GTest::gtest_main)
  if(VESTALOOM_SANITIZE)
    # Each test binary starts with the suite's suppressions for its sanitizer.
    set(options ${CMAKE_SOURCE_DIR}/testing/sanitizer_options.cpp)
    target_sources(${name} PRIVATE ${options})
    if(VESTALOOM_SANITIZE STREQUAL "thread")
      set(suppressions "VESTALOOM_TSAN_SUPPRESSIONS=\"${CMAKE_SOURCE_DIR}/testing/tsan.supp\"")
    else()
      set(suppressions "VESTALOOM_LSAN_SUPPRESSIONS=\"${CMAKE_SOURCE_DIR}/testing/lsan.supp\"")
    endif()
    set_source_files_properties(${options} TARGET_DIRECTORY ${name} PROPERTIES COMPILE_DEFINITIONS ${suppressions})
  endif()
  vestaloom_warnings(${name})
  set(labels unit)
  if(ARG_WINDOW)
    set(labels window)
  endif()
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${labels} TIMEOUT 300 RUN_SERIAL ${serial})
  if(ARG_WINDOW_MANAGER)
    foreach(wm fluxbox i3 icewm xfwm4 fvwm3)
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${wm}."
        PROPERTIES LABELS ${labels} TIMEOUT 300 RUN_SERIAL ${serial} ENVIRONMENT VESTALOOM_WINDOW_MANAGER=${wm})
    endforeach()
  endif()
endfunction()

# vestaloom_bench(name SOURCES ... DEPS ...): a Google Benchmark binary in bench/.
function(vestaloom_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vestaloom_testing benchmark::benchmark)
  vestaloom_warnings(${name})
endfunction()

# VESTALOOM_SANITIZE=thread|address builds everything (tests and benchmarks included) under
# ThreadSanitizer, or under AddressSanitizer with UndefinedBehaviorSanitizer; any finding fails
# the test that met it. Use a build folder of its own.
set(VESTALOOM_SANITIZE "" CACHE STRING "Build under a sanitizer: thread, or address (with undefined)")
set_property(CACHE VESTALOOM_SANITIZE PROPERTY STRINGS "" thread address)
if(VESTALOOM_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(VESTALOOM_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # Under these g++ 12 warns falsely, in the tests' use of <regex>, that libstdc++'s own
  # std::function members may be used uninitialized; only these builds leave that warning out.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
elseif(NOT VESTALOOM_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VESTALOOM_SANITIZE is thread or address, not '${VESTALOOM_SANITIZE}'")
endif()
