# Installs the build tree to a scratch prefix, then builds and runs a small
# outside program against it twice: through find_package and through
# pkg-config.
#   cmake -DBUILD_DIR=... -DCONSUMER_DIR=... -DEXAMPLES_DIR=... -DWORK_DIR=... -DGENERATOR=...
#         -DCXX=... -DCC=... -DCXX_FLAGS=... -DLINK_FLAGS=... -DLIBDIR=... -DSOVERSION=... -P install_test.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "failed (${status}): ${command}\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(file include/vantrel/vantrel.h include/vantrel/files.h include/vantrel/vantrel_c.h
             include/vantrel/version.h
             ${LIBDIR}/cmake/Vantrel/VantrelConfig.cmake ${LIBDIR}/pkgconfig/vantrel.pc
             ${LIBDIR}/pkgconfig/vantrel-c.pc)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The window, when it was built: its desktop entry names its icon, which is
# installed in the icon theme's sizes.
if(EXISTS "${BUILD_DIR}/bin/vantrel-demo")
  foreach(file bin/vantrel-demo share/applications/vantrel-demo.desktop
               share/icons/hicolor/scalable/apps/vantrel-demo.svg)
    if(NOT EXISTS "${prefix}/${file}")
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
  foreach(size 16 24 32 48 64 128 256)
    if(NOT EXISTS "${prefix}/share/icons/hicolor/${size}x${size}/apps/vantrel-demo.png")
      message(FATAL_ERROR "not installed: the ${size}x${size} icon")
    endif()
  endforeach()
  file(STRINGS "${prefix}/share/applications/vantrel-demo.desktop" icon REGEX "^Icon=")
  if(NOT icon STREQUAL "Icon=vantrel-demo")
    message(FATAL_ERROR "the desktop entry names another icon: ${icon}")
  endif()
endif()

# The shared library: its SONAME, and nothing exported but the API.
if(EXISTS "${prefix}/${LIBDIR}/libvantrel.so")
  run(readelf -d "${prefix}/${LIBDIR}/libvantrel.so")
  if(NOT output MATCHES "SONAME[^\n]*\\[libvantrel\\.so\\.${SOVERSION}\\]")
    message(FATAL_ERROR "no SONAME libvantrel.so.${SOVERSION}:\n${output}")
  endif()
  run(nm -D -C --defined-only "${prefix}/${LIBDIR}/libvantrel.so")
  string(REGEX MATCHALL "\n[0-9a-f]+ [A-Za-z] [^\n]*" symbols "\n${output}")
  foreach(symbol IN LISTS symbols)
    if(NOT symbol MATCHES " [A-Za-z] (vantrel_|(typeinfo|typeinfo name|vtable) for vantrel::|vantrel::)")
      message(FATAL_ERROR "exported outside the API:${symbol}")
    endif()
    if(symbol MATCHES "vantrel::detail::")
      message(FATAL_ERROR "internal symbol exported:${symbol}")
    endif()
  endforeach()
endif()

# find_package(Vantrel)
run("${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${WORK_DIR}/cmake" -G "${GENERATOR}"
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
    "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_C_FLAGS=${CXX_FLAGS}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/cmake")
run("${WORK_DIR}/cmake/consumer")
message(STATUS "find_package: ${output}")
run("${WORK_DIR}/cmake/consumer_c")
message(STATUS "find_package, C: ${output}")

# The examples, a project of their own, against the installed package.
run("${CMAKE_COMMAND}" -S "${EXAMPLES_DIR}" -B "${WORK_DIR}/examples" -G "${GENERATOR}"
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
    "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_C_FLAGS=${CXX_FLAGS}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/examples")
file(WRITE "${WORK_DIR}/sample.txt" "examples pack and unpack, pack and unpack, pack and unpack")
run("${WORK_DIR}/examples/vantrel-example" "${WORK_DIR}/sample.txt")
message(STATUS "examples: ${output}")
run("${WORK_DIR}/examples/vantrel-unpack-c" "${WORK_DIR}/sample.txt.pak")
if(NOT output STREQUAL "examples pack and unpack, pack and unpack, pack and unpack")
  message(FATAL_ERROR "vantrel-unpack-c gave: ${output}")
endif()

# pkg-config, with the compiler's own default standard and the standard flag
# the .pc names for it.
set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
run(pkg-config --cflags --libs vantrel)
string(STRIP "${output}" pc_flags)
if(NOT pc_flags MATCHES "-I${prefix}")
  message(FATAL_ERROR "pkg-config does not point into the prefix: ${pc_flags}")
endif()
if(pc_flags MATCHES "-std=")
  message(FATAL_ERROR "vantrel.pc's flags hold a -std, which overrides the user's: ${pc_flags}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run(pkg-config --variable=cxxstd vantrel)
string(STRIP "${output}" pc_std)
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
run("${CXX}" ${pc_std} ${cxx_flags} "${CONSUMER_DIR}/consumer.cpp" -o "${WORK_DIR}/consumer-pc"
    ${pc_flags} ${link_flags})

# A newer standard the user chose stays, whatever order the flags come in;
# an older one is told what the header needs.
file(WRITE "${WORK_DIR}/newer.cpp"
     "#include <vantrel/vantrel.h>\nstatic_assert(__cplusplus > 202002L, \"C++20 forced\");\n")
run("${CXX}" -std=c++23 -fsyntax-only "${WORK_DIR}/newer.cpp" ${pc_flags})
execute_process(COMMAND "${CXX}" -std=c++17 -fsyntax-only "${CONSUMER_DIR}/consumer.cpp" ${pc_flags}
                RESULT_VARIABLE older_status ERROR_VARIABLE older_error)
if(older_status EQUAL 0 OR NOT older_error MATCHES "needs C\\+\\+20")
  message(FATAL_ERROR "the header compiled as C++17 did not say it needs C++20: ${older_error}")
endif()
set(ENV{LD_LIBRARY_PATH} "${prefix}/${LIBDIR}")
run("${WORK_DIR}/consumer-pc")
message(STATUS "pkg-config: ${output}")

# pkg-config for C, compiled as C11.
run(pkg-config --cflags --libs vantrel-c)
string(STRIP "${output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run("${CC}" -std=c11 -Wall -Wextra -Wpedantic -Werror ${cxx_flags} "${CONSUMER_DIR}/consumer_c.c"
    -o "${WORK_DIR}/consumer-c-pc" ${pc_flags} ${link_flags})
run("${WORK_DIR}/consumer-c-pc")
message(STATUS "pkg-config, C: ${output}")

file(REMOVE_RECURSE "${WORK_DIR}")
