# Fails with every place that shows another version than VERSION.
#   cmake -DVERSION=... -DSOURCE_DIR=... -DPC_FILE=... [-DTOOL=...] [-DWEB_PAGE=...]
#         -P version_test.cmake
cmake_minimum_required(VERSION 3.25)

set(wrong "")
function(expect what text pattern)
  if(NOT text MATCHES "${pattern}")
    string(SUBSTRING "${text}" 0 200 start)
    set(wrong "${wrong}\n  ${what}: expected /${pattern}/, found: ${start}" PARENT_SCOPE)
  endif()
endfunction()

string(REPLACE "." "\\." v "${VERSION}")
foreach(page vantrel.1 vantrel-demo.1)
  file(STRINGS "${SOURCE_DIR}/docs/${page}" th REGEX "^\\.TH ")
  expect("docs/${page}" "${th}" "^\\.TH [A-Z-]+ 1 \"[0-9]+\" \"Vantrel ${v}\"")
endforeach()
file(READ "${SOURCE_DIR}/CHANGELOG.md" changelog)
expect("CHANGELOG.md" "${changelog}" "\n## \\[${v}\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\n")
file(READ "${PC_FILE}" pc)
expect("vantrel.pc" "${pc}" "\nVersion: ${v}\n")
if(WEB_PAGE)
  file(READ "${WEB_PAGE}" page)
  expect("the web page" "${page}" "Vantrel ${v},")
endif()
if(TOOL)
  execute_process(COMMAND "${TOOL}" --version OUTPUT_VARIABLE out RESULT_VARIABLE status)
  expect("vantrel --version (status ${status})" "${out}" "^vantrel ${v}\n")
endif()

if(wrong)
  message(FATAL_ERROR "another version than ${VERSION}:${wrong}")
endif()
