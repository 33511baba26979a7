# Conventions shared by every folder:
#   <dir>/include/        public headers of the target
#   <dir>/src/*.cpp       sources (picked up without editing CMake)
#   <dir>/tests/*.cpp     unit tests          label unit
#   <dir>/tests/net/      loopback sockets    label net
#   <dir>/tests/netns/    fixed ports or multicast, each run in its own network namespace   label net
#   <dir>/tests/gl/       X and OpenGL, each run under its own Xvfb                        label gl
#   <dir>/tests/qt/       Qt widgets, offscreen platform                                 label qt
#   <dir>/tests/e2e/      whole programs, each run in its own network namespace     label e2e
include_guard(GLOBAL)
include(GoogleTest)
include(CheckLinkerFlag)
# lld links in a fraction of the default linker's time (the programs and
# libraries with the sanitizers, the large test programs above all; it is
# in tools/install-deps.sh). Without it, the test programs link with gold,
# which takes about half the default's time.
check_linker_flag(CXX -fuse-ld=lld SV_HAVE_LLD)
if(SV_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
else()
  check_linker_flag(CXX -fuse-ld=gold SV_HAVE_GOLD)
endif()

# Qt's programs that the build runs (the picture generators) want a runtime
# folder of their own user, mode 0700, and warn without one: they get a
# private one in the build folder.
set(SV_TOOL_RUNTIME_DIR ${CMAKE_BINARY_DIR}/tool-runtime)
file(MAKE_DIRECTORY ${SV_TOOL_RUNTIME_DIR})
file(CHMOD ${SV_TOOL_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# sv_add_library(<name> <SHARED|STATIC|OBJECT> [DIR <dir>] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(sv_add_library name kind)
  cmake_parse_arguments(A "" "DIR" "PUBLIC_LIBS;PRIVATE_LIBS;SOURCES" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/src/*.cpp ${A_DIR}/src/*.c)
  list(APPEND srcs ${A_SOURCES})
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} ${kind} ${srcs})
  if(EXISTS ${A_DIR}/include)
    target_include_directories(${name} PUBLIC ${A_DIR}/include)
  endif()
  target_include_directories(${name} PRIVATE ${A_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

# gtest_discover_tests, and then a check that the program listed at least
# one test: every test program has some, so an empty listing is a lost one,
# and it stops the build with the program's name.
# sv_discover_tests(<program> <gtest_discover_tests arguments...>)
function(sv_discover_tests exe)
  gtest_discover_tests(${exe} ${ARGN})
  # The list file discovery writes, as GoogleTest names it.
  get_property(counter TARGET ${exe} PROPERTY CTEST_DISCOVERED_TEST_COUNTER)
  add_custom_command(TARGET ${exe} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "TARGET=${exe}"
            -D "CTEST_FILE=${CMAKE_CURRENT_BINARY_DIR}/${exe}[${counter}]_tests.cmake"
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckDiscoveredTests.cmake
    VERBATIM)
endfunction()

# Adds one test program per non-empty test folder of a component.
# sv_add_tests(<prefix> [DIR <dir>] [REALTIME <gtest filter>] LIBS <libs...>)
# REALTIME: unit tests that run for a fixed time in real time and mostly wait
# (sound played through a clocked device); they are labelled unit-realtime
# rather than unit, and tools/test.sh runs them beside the other tests rather
# than in one of their slots.
function(sv_add_tests prefix)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(A "" "DIR;REALTIME" "LIBS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(root ${A_DIR}/tests)
  foreach(kind unit net netns gl qt e2e)
    if(kind STREQUAL "unit")
      file(GLOB srcs CONFIGURE_DEPENDS ${root}/*.cpp)
    else()
      file(GLOB srcs CONFIGURE_DEPENDS ${root}/${kind}/*.cpp)
    endif()
    if(NOT srcs)
      continue()
    endif()
    set(exe ${prefix}_${kind}_tests)
    add_executable(${exe} ${srcs})
    target_include_directories(${exe} PRIVATE ${root})
    target_link_libraries(${exe} PRIVATE ${A_LIBS} sv_test_support GTest::gmock)
    if(NOT SV_HAVE_LLD AND SV_HAVE_GOLD)
      target_link_options(${exe} PRIVATE -fuse-ld=gold)
    endif()
    set(label ${kind})
    if(kind STREQUAL "netns")
      set(label net)
      set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tools/netns-run)
    elseif(kind STREQUAL "e2e")
      # Whole programs bind their fixed ports (never outside a namespace) and
      # the display server opens its output window.
      set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR
        "${CMAKE_SOURCE_DIR}/tools/netns-run;${CMAKE_SOURCE_DIR}/tools/xvfb-test")
    elseif(kind STREQUAL "gl")
      set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tools/xvfb-test)
    endif()
    # The discovery script flattens list-valued properties, so only one
    # environment variable goes through ENVIRONMENT; the rest are compiled in
    # and exported by the test main.
    if(kind STREQUAL "qt")
      target_sources(${exe} PRIVATE $<TARGET_OBJECTS:sv_test_main_qt>)
    else()
      target_sources(${exe} PRIVATE $<TARGET_OBJECTS:sv_test_main>)
    endif()
    target_compile_definitions(${exe} PRIVATE
      SV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" SV_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(kind STREQUAL "qt")
      target_compile_definitions(${exe} PRIVATE SV_QT_OFFSCREEN=1)
    endif()
    set(env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tools/lsan.supp")
    # Whole programs under a sanitizer on a busy two-core machine need room;
    # so does listing a program under Xvfb there. The largest shows' tests
    # (hundreds of clips through a console and two servers) took up to 294 s
    # with three suites on one machine: the limit is there for a hang.
    set(timeout 120)
    if(kind STREQUAL "e2e")
      set(timeout 600)
    endif()
    if(kind STREQUAL "unit" AND A_REALTIME)
      # One label each: the discovery script flattens a list of labels.
      sv_discover_tests(${exe}
        TEST_PREFIX "${prefix}."
        TEST_FILTER "-${A_REALTIME}"
        PROPERTIES LABELS ${label} ENVIRONMENT "${env}" TIMEOUT ${timeout}
        DISCOVERY_TIMEOUT 300)
      sv_discover_tests(${exe}
        TEST_PREFIX "${prefix}."
        TEST_FILTER "${A_REALTIME}"
        PROPERTIES LABELS unit-realtime ENVIRONMENT "${env}" TIMEOUT ${timeout}
        DISCOVERY_TIMEOUT 300)
    else()
      sv_discover_tests(${exe}
        TEST_PREFIX "${prefix}."
        PROPERTIES LABELS ${label} ENVIRONMENT "${env}" TIMEOUT ${timeout}
        DISCOVERY_TIMEOUT 300)
    endif()
  endforeach()
endfunction()
