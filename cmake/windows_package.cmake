# Packaging a Windows build: `cpack --config build-win/CPackConfig.cmake`
# makes kelpie-1.20.00-windows-x86_64.zip with kelpie.exe, the manual page
# as text (kelpie.txt, by groff) and as HTML (kelpie.html, by mandoc), and
# the README. The texts have Windows line ends.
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
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/README.txt
                   COMMAND ${CMAKE_COMMAND} -DOUT=${CMAKE_BINARY_DIR}/README.txt
                           "-DCOMMAND=${CMAKE_COMMAND}|-E|cat|${CMAKE_SOURCE_DIR}/README.md"
                           -P ${CMAKE_SOURCE_DIR}/cmake/windows_text.cmake
                   DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/cmake/windows_text.cmake VERBATIM)
add_custom_target(kelpie_readme ALL DEPENDS ${CMAKE_BINARY_DIR}/README.txt)

install(TARGETS kelpie RUNTIME DESTINATION .)
install(FILES ${KELPIE_MANUAL_FILES} ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kelpie)
set(CPACK_PACKAGE_VERSION ${KELPIE_VERSION})
set(CPACK_PACKAGE_FILE_NAME kelpie-${KELPIE_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
