# GoogleTest for test programs built for Windows, which run under wine.
#
# Debian's GoogleTest packages hold Linux libraries, which find_package would
# find and a Windows program cannot link; the sources that come with them in
# /usr/src/googletest are built here for Windows instead.
set(VANTREL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources, built for Windows test programs")
if(NOT EXISTS ${VANTREL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${VANTREL_GOOGLETEST_SOURCE_DIR}: "
                      "install libgtest-dev (scripts/install-deps.sh)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)  # GoogleTest's Win32 locks instead
add_subdirectory(${VANTREL_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL SYSTEM)

# Tests are listed when CTest starts, under the wineserver that
# scripts/windows-test.sh keeps running, not by wine after each link.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Linked into every test program: LF-only output, which CTest can read.
add_library(vantrel_test_binary_stdout OBJECT ${PROJECT_SOURCE_DIR}/tests/windows/binary_stdout.cpp)
set(VANTREL_TEST_PLATFORM_LIBS vantrel_test_binary_stdout)
