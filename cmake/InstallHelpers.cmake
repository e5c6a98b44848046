# Helpers for installed files that Debian wants compressed (manual pages and
# changelogs): gzip -9n, without a name or time inside, so that the same
# source gives the same bytes.
find_program(VANTREL_GZIP gzip)

# vantrel_gzip(SOURCE OUTPUT): a build rule that makes OUTPUT from SOURCE.
function(vantrel_gzip source output)
  if(NOT VANTREL_GZIP)
    message(FATAL_ERROR "gzip is needed to compress ${source}")
  endif()
  add_custom_command(OUTPUT ${output}
                     COMMAND ${VANTREL_GZIP} -9nc ${source} > ${output}
                     DEPENDS ${source}
                     COMMENT "Compressing ${source}")
endfunction()

# vantrel_install_man(PAGE...): installs each page of section 1, compressed
# where gzip exists (man reads both forms).
function(vantrel_install_man)
  foreach(page ${ARGN})
    get_filename_component(name ${page} NAME)
    if(VANTREL_GZIP)
      set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
      vantrel_gzip(${page} ${output})
      add_custom_target(man_${name} ALL DEPENDS ${output})
      install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else()
      install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endforeach()
endfunction()
