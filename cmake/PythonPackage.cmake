# The Debian package python3-vantrel: the Python module (install component
# "python", python/CMakeLists.txt), for the python3 it is built for.
# Included by cmake/Packaging.cmake before CPack.
if(NOT TARGET vantrel_python)
  return()
endif()
list(APPEND VANTREL_PACKAGE_COMPONENTS python)
set(CPACK_COMPONENTS_ALL ${VANTREL_PACKAGE_COMPONENTS})
set(VANTREL_PACKAGE_python python3-vantrel)
install(FILES ${doc_dir}/copyright ${doc_dir}/changelog.Debian.gz ${doc_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VANTREL_PACKAGE_python}
        COMPONENT python EXCLUDE_FROM_ALL)
# The extension is built for one minor version (its name says which).
execute_process(COMMAND ${Python3_EXECUTABLE} -c
                  "import sys; v = sys.version_info; print(f'{v[0]}.{v[1]};{v[0]}.{v[1] + 1}')"
                OUTPUT_VARIABLE python_versions OUTPUT_STRIP_TRAILING_WHITESPACE)
list(GET python_versions 0 python_now)
list(GET python_versions 1 python_next)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${VANTREL_PACKAGE_python})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${python_now}~), python3 (<< ${python_next})")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "Python 3 module to pack and unpack files in the .pak format
Vantrel packs single files with an LZSS coder over a 4096-byte window whose
tokens are coded with an adaptive Huffman code; every input packs to exactly
one sequence of bytes.
.
This package holds the module vantrel: compress and decompress, open() as
gzip.open has it, incremental packers and unpackers, file calls, python3 -m
vantrel, and the compression pak for fsspec, pandas and Dask.")
