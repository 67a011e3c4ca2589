# Packaging a Windows build: `cpack` in build-win (or with
# --config build-win/CPackConfig.cmake from anywhere) writes
# build-win/kelpie-1.20.00-windows-x86_64.zip there, and nothing elsewhere.
# It unpacks into one folder of that name: kelpie.exe, the manual page as
# text (kelpie.txt, by groff) and as HTML (kelpie.html, by mandoc), the
# README for Windows (README.txt), LICENSE, the demo system with demo.bat,
# and kelpie-nightly.bat for Task Scheduler. The texts have Windows line
# ends. kelpie.exe carries its version information (packaging/windows/kelpie.rc.in).
enable_language(RC)
string(REPLACE "." ";" kelpie_version_parts ${KELPIE_VERSION})
list(APPEND kelpie_version_parts ${KELPIE_PACKAGE_RELEASE})
list(TRANSFORM kelpie_version_parts REPLACE "^0+([0-9])" "\\1")
list(JOIN kelpie_version_parts "," KELPIE_RC_VERSION)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/kelpie.rc.in ${CMAKE_BINARY_DIR}/kelpie.rc @ONLY)
target_sources(kelpie PRIVATE ${CMAKE_BINARY_DIR}/kelpie.rc)

find_program(KELPIE_GROFF groff)
find_program(KELPIE_MANDOC mandoc)
set(KELPIE_MANUAL_FILES "")
if(KELPIE_GROFF)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/kelpie.txt
                     COMMAND ${CMAKE_COMMAND} -DOUT=${CMAKE_BINARY_DIR}/kelpie.txt
                             "-DCOMMAND=${KELPIE_GROFF}|-man|-Tascii|-P-cbou|${CMAKE_SOURCE_DIR}/kelpie.1"
                             -P ${CMAKE_SOURCE_DIR}/cmake/windows_text.cmake
                     DEPENDS ${CMAKE_SOURCE_DIR}/kelpie.1 ${CMAKE_SOURCE_DIR}/cmake/windows_text.cmake
                     COMMENT "The manual page as text" VERBATIM)
  list(APPEND KELPIE_MANUAL_FILES ${CMAKE_BINARY_DIR}/kelpie.txt)
else()
  message(WARNING "No groff (package groff-base): the ZIP will lack kelpie.txt")
endif()
if(KELPIE_MANDOC)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/kelpie.html
                     COMMAND ${CMAKE_COMMAND} -DOUT=${CMAKE_BINARY_DIR}/kelpie.html
                             "-DCOMMAND=${KELPIE_MANDOC}|-Thtml|${CMAKE_SOURCE_DIR}/kelpie.1"
                             -P ${CMAKE_SOURCE_DIR}/cmake/windows_text.cmake
                     DEPENDS ${CMAKE_SOURCE_DIR}/kelpie.1 ${CMAKE_SOURCE_DIR}/cmake/windows_text.cmake
                     COMMENT "The manual page as HTML" VERBATIM)
  list(APPEND KELPIE_MANUAL_FILES ${CMAKE_BINARY_DIR}/kelpie.html)
else()
  message(WARNING "No mandoc (package mandoc): the ZIP will lack kelpie.html")
endif()
add_custom_target(kelpie_manual ALL DEPENDS ${KELPIE_MANUAL_FILES})

# The texts of the ZIP, each with Windows line ends: the README for Windows
# with the version in it, the licence and the two batch files.
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README.txt ${CMAKE_BINARY_DIR}/README.lf.txt @ONLY)
set(KELPIE_WINDOWS_TEXTS "")
foreach(text README.txt LICENSE demo.bat kelpie-nightly.bat)
  if(text STREQUAL "README.txt")
    set(source ${CMAKE_BINARY_DIR}/README.lf.txt)
  elseif(text STREQUAL "LICENSE")
    set(source ${CMAKE_SOURCE_DIR}/LICENSE)
  else()
    set(source ${CMAKE_SOURCE_DIR}/packaging/windows/${text})
  endif()
  set(out ${CMAKE_BINARY_DIR}/windows-texts/${text})
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DCOMMAND=${CMAKE_COMMAND}|-E|cat|${source}"
                             -P ${CMAKE_SOURCE_DIR}/cmake/windows_text.cmake
                     DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/windows_text.cmake VERBATIM)
  list(APPEND KELPIE_WINDOWS_TEXTS ${out})
endforeach()
add_custom_target(kelpie_windows_texts ALL DEPENDS ${KELPIE_WINDOWS_TEXTS})

install(TARGETS kelpie RUNTIME DESTINATION .)
install(FILES ${KELPIE_MANUAL_FILES} ${KELPIE_WINDOWS_TEXTS} DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/demo/ DESTINATION demo PATTERN run-demo.sh EXCLUDE)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kelpie)
set(CPACK_PACKAGE_VERSION ${KELPIE_VERSION})
set(CPACK_PACKAGE_FILE_NAME kelpie-${KELPIE_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
include(CPack)

if(KELPIE_TESTS AND KELPIE_WINE)
  add_test(NAME package_zip
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/zip_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND}
                   ${CMAKE_COMMAND} ${KELPIE_WINE} ${KELPIE_VERSION})
endif()
