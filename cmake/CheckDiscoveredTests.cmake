# Run after a test program's discovery (cmake -P): a program that lists no
# tests stops the build with its name. A listing lost on its way (a wrapper
# that dropped the program's output) would otherwise leave the program's tests
# out of ctest without a word.
#   -D TARGET=<program> -D CTEST_FILE=<the file discovery wrote>
if(NOT EXISTS "${CTEST_FILE}")
  message(FATAL_ERROR "${TARGET}: test discovery wrote no test list (${CTEST_FILE})")
endif()
file(READ "${CTEST_FILE}" listed)
if(NOT listed MATCHES "add_test\\(")
  message(FATAL_ERROR "${TARGET}: the test program lists no tests (its --gtest_list_tests output was empty)")
endif()
