# Debian packages through CPack (`make package`, or `cpack -G DEB` in a build
# configured with the prefix /usr; see the "package" preset):
#   vantrel         the tool, its other names, manual pages and shell
#                   completions; nothing of Qt; the codec and the C++
#                   runtime linked in, for a quicker start   (component tool)
#   vantrel-demo    the window, its manual page, desktop entry, icons and
#                   AppStream metainfo                       (component demo)
#   libvantrel-dev  the headers, the static library, the CMake package and
#                   the pkg-config files                     (component dev)
#   libvantrel1     the shared library (component lib), when it is built
#                   (VANTREL_BUILD_SHARED)
# Every package carries Debian's documentation: the copyright file, the
# project's changelog (CHANGELOG.md) and a Debian changelog made from it.

set(VANTREL_PACKAGE_CONTACT "The Vantrel developers <vantrel@example.org>" CACHE STRING
    "Maintainer of the Debian packages, \"Name <address>\"")
set(VANTREL_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")

# The release date is the one CHANGELOG.md gives the version's section, so
# that a rebuild of the same source makes the same packages.
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
set(date_pattern "([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])")
if(changelog MATCHES "\n## \\[${version_pattern}\\] - ${date_pattern}")
  set(year ${CMAKE_MATCH_1})
  math(EXPR month "${CMAKE_MATCH_2}")
  math(EXPR day "${CMAKE_MATCH_3}")
else()
  message(WARNING "CHANGELOG.md has no section \"## [${PROJECT_VERSION}] - YYYY-MM-DD\": "
                  "the packages are dated today")
  string(TIMESTAMP year "%Y" UTC)
  string(TIMESTAMP month "%m" UTC)
  string(TIMESTAMP day "%d" UTC)
  math(EXPR month "${month}")
  math(EXPR day "${day}")
endif()
# Debian changelogs want the weekday (RFC 5322); Zeller's congruence gives it.
set(y ${year})
set(m ${month})
if(m LESS 3)
  math(EXPR m "${m} + 12")
  math(EXPR y "${y} - 1")
endif()
math(EXPR weekday
     "(${day} + (13 * (${m} + 1)) / 5 + ${y} + ${y} / 4 - ${y} / 100 + ${y} / 400) % 7")
set(weekdays Sat Sun Mon Tue Wed Thu Fri)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET weekdays ${weekday} weekday_name)
math(EXPR month_index "${month} - 1")
list(GET months ${month_index} month_name)
if(day LESS 10)
  set(day "0${day}")
endif()
set(VANTREL_RELEASE_DATE "${weekday_name}, ${day} ${month_name} ${year} 12:00:00 +0000")

set(VANTREL_DEBIAN_VERSION "${PROJECT_VERSION}-${VANTREL_PACKAGE_RELEASE}")
set(doc_dir ${PROJECT_BINARY_DIR}/debian-doc)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-copyright.in ${doc_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-changelog.in ${doc_dir}/changelog.Debian @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${doc_dir}/changelog COPYONLY)
vantrel_gzip(${doc_dir}/changelog.Debian ${doc_dir}/changelog.Debian.gz)
vantrel_gzip(${doc_dir}/changelog ${doc_dir}/changelog.gz)
add_custom_target(vantrel_debian_doc ALL
                  DEPENDS ${doc_dir}/changelog.Debian.gz ${doc_dir}/changelog.gz)

set(VANTREL_PACKAGE_COMPONENTS tool dev)
# The window, when built, in a package of its own: a server that installs
# the tool gets no Qt.
if(VANTREL_BUILD_APP AND TARGET vantrel-demo)
  list(APPEND VANTREL_PACKAGE_COMPONENTS demo)
endif()
# The shared library gets a package of its own, named after its SONAME.
if(VANTREL_BUILD_SHARED)
  list(APPEND VANTREL_PACKAGE_COMPONENTS lib)
endif()
set(VANTREL_PACKAGE_tool vantrel)
set(VANTREL_PACKAGE_demo vantrel-demo)
set(VANTREL_PACKAGE_dev libvantrel-dev)
set(VANTREL_PACKAGE_lib libvantrel${VANTREL_SOVERSION})
foreach(component ${VANTREL_PACKAGE_COMPONENTS})
  install(FILES ${doc_dir}/copyright ${doc_dir}/changelog.Debian.gz ${doc_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VANTREL_PACKAGE_${component}}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# A stripped install (CPACK_STRIP_FILES, cmake --install --strip) strips the
# programs; here they also lose the compiler's notes, and the static
# libraries their debug information, as Debian's own packages do.
if(CMAKE_STRIP)
  set(unneeded --remove-section=.comment --remove-section=.note)
  foreach(part "dev;${CMAKE_INSTALL_LIBDIR}/*.a;--strip-debug" "tool;${CMAKE_INSTALL_BINDIR}/*;"
               "demo;${CMAKE_INSTALL_BINDIR}/*;"
               "lib;${CMAKE_INSTALL_LIBDIR}/*.so.*;")
    list(GET part 0 component)
    list(GET part 1 pattern)
    list(GET part 2 extra)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        file(GLOB files \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${pattern}\")
        foreach(file \${files})
          if(NOT IS_SYMLINK \"\${file}\")
            execute_process(COMMAND \"${CMAKE_STRIP}\" ${extra} ${unneeded} \"\${file}\")
          endif()
        endforeach()
      endif()" COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VENDOR "The Vantrel developers")
set(CPACK_PACKAGE_CONTACT "${VANTREL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description below begins with its own summary line. CPack
# puts the project's summary before it unless the summary is CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${VANTREL_PACKAGE_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VANTREL_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE vantrel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${VANTREL_PACKAGE_tool})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "pack and unpack files in the .pak format
Vantrel packs single files with an LZSS coder over a 4096-byte window whose
tokens are coded with an adaptive Huffman code; every input packs to exactly
one sequence of bytes.
.
This package holds the command-line tool vantrel, used in the habits of gzip
(also as unvantrel and vantrelcat), with its shell completions. The desktop
window is in vantrel-demo.")

set(CPACK_DEBIAN_DEMO_PACKAGE_NAME ${VANTREL_PACKAGE_demo})
set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_DEMO_DESCRIPTION
    "desktop window to pack and unpack files in the .pak format
Vantrel packs single files with an LZSS coder over a 4096-byte window whose
tokens are coded with an adaptive Huffman code; every input packs to exactly
one sequence of bytes.
.
This package holds the desktop window vantrel-demo, whose two buttons pack
and unpack a file. The command-line tool is in vantrel.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${VANTREL_PACKAGE_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "library to pack and unpack files in the .pak format - development files
Vantrel packs single files with an LZSS coder over a 4096-byte window whose
tokens are coded with an adaptive Huffman code; every input packs to exactly
one sequence of bytes.
.
This package holds the headers of the C++20 and the C API, the static
library, the CMake package (find_package(Vantrel)) and the pkg-config files
(vantrel, vantrel-c).")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${VANTREL_PACKAGE_lib})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# A shlibs file tells the packages built against the library what to depend
# on; the trigger runs ldconfig after the library is unpacked or removed.
# (CPack also calls ldconfig from its own postinst and postrm for a library
# below /usr/lib; scripts of our own in their place would be empty.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_COMPONENT_LIB_DESCRIPTION
    "library to pack and unpack files in the .pak format
Vantrel packs single files with an LZSS coder over a 4096-byte window whose
tokens are coded with an adaptive Huffman code; every input packs to exactly
one sequence of bytes.
.
This package holds the shared library.")
if(lib IN_LIST VANTREL_PACKAGE_COMPONENTS)
  # The development files go with the library of the same build, and so do
  # the programs, which link it (dpkg-shlibdeps cannot tell this from a library
  # that is not installed yet; what it finds is added to this).
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${VANTREL_PACKAGE_lib} (= ${VANTREL_DEBIAN_VERSION})")
  set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${VANTREL_PACKAGE_lib} (= ${VANTREL_DEBIAN_VERSION})")
  set(CPACK_DEBIAN_DEMO_PACKAGE_DEPENDS "${VANTREL_PACKAGE_lib} (= ${VANTREL_DEBIAN_VERSION})")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
endif()

include(${PROJECT_SOURCE_DIR}/cmake/PythonPackage.cmake)  # python3-vantrel

# The source archive is `make dist` (git archive); CPack's package_source, if
# run, leaves out git's folder, the build folders and the caches.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/\\.git$" "/build[^/]*/" "/\\.cache/" "/node_modules/")

include(CPack)
