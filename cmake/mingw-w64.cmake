# Cross-builds the Windows programs (x86-64) with Debian's mingw-w64 and runs
# them under wine: scripts/install-deps.sh --windows installs both.
#
# The -posix compilers are the ones with std::thread. Everything is linked
# statically: a program that needs the compiler's DLLs fails to start, under
# wine without a word, and a user's machine has none of them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VANTREL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VANTREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTREL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VANTREL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Tests and test discovery run the programs through wine, in a wine prefix of
# the build tree's own (created by scripts/windows-test.sh), so that a run
# neither needs nor changes the user's ~/.wine. WINEDEBUG=-all keeps wine's
# diagnostics out of the tests' output.
find_program(VANTREL_WINE wine)
set(VANTREL_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "Wine prefix for running the tests")
if(VANTREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all "WINEPREFIX=${VANTREL_WINEPREFIX}"
      ${VANTREL_WINE})
endif()
