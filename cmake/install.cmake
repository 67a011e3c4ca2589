# Installing and packaging: `cmake --install build --prefix P` puts P/bin/kelpie,
# P/share/man/man1/kelpie.1, the README in P/share/doc/kelpie and the
# example cron and logrotate files in P/share/doc/kelpie/examples;
# `cpack --config build/CPackConfig.cmake` builds a .deb with the same files
# under /usr, its manual page and README gzipped, the copyright file and
# changelog that Debian asks of every package, the lintian overrides and the
# log directory /var/log/kelpie (packaging/, put in by
# cmake/deb_staging.cmake).
include(GNUInstallDirs)

install(TARGETS kelpie RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/kelpie.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelpie)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/examples/kelpie.cron ${CMAKE_SOURCE_DIR}/packaging/examples/kelpie.logrotate
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelpie/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelpie)
set(CPACK_PACKAGE_VERSION ${KELPIE_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KELPIE_PACKAGE_RELEASE})
set(CPACK_PACKAGE_CONTACT "KELPIE developers <kelpie-dev@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "KELPIE developers <kelpie-dev@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "message area maintenance for Ilex bulletin-board systems")
# The summary is the Description line; this text follows it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "kelpie deletes the messages of an Ilex message area by rule (sent,
received, older than a number of days, outside the first and last few),
renumbers the survivors 1, 2, 3 ... by renaming their files, repairs the
reply chains in their headers and moves the users' last-read pointers to
the new numbers. A dry run shows what a run would change.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# dpkg-shlibdeps (package dpkg-dev) and file give dependencies with the
# versions the binary needs; without them the package names the C and C++
# runtime libraries it links against.
find_program(KELPIE_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(KELPIE_FILE_COMMAND file)
if(KELPIE_DPKG_SHLIBDEPS AND KELPIE_FILE_COMMAND)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

# Run by CPack over the files it installed for the package, before it packs
# them: the changes that make them what Debian expects.
set(KELPIE_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/cmake/deb_staging.cmake.in ${CMAKE_BINARY_DIR}/deb_staging.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/deb_staging.cmake)
if(CMAKE_VERSION VERSION_LESS 3.19)
  message(WARNING "CPack before CMake 3.19 runs no CPACK_PRE_BUILD_SCRIPTS: the .deb would lack its copyright file and changelog")
endif()

# The program as shipped is built with Debian's hardening flags, as
# dpkg-buildflags gives them with every hardening feature on (the
# environment's DEB_BUILD_MAINT_OPTIONS, when set, decides instead):
# fortified string and file functions, a stack protector, and relocations
# made read-only at start. Its other flags (-g -O2 and a prefix map) are left
# to the build type. The sanitizer build and the tests are left alone: the
# sanitizers do not mix with the fortified functions.
find_program(KELPIE_DPKG_BUILDFLAGS dpkg-buildflags)
if(KELPIE_DPKG_BUILDFLAGS)
  if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
    set(maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
  else()
    set(maint_options "hardening=+all")
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${maint_options}
                            ${KELPIE_DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9s]?|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
    set(KELPIE_HARDENING_${kind} ${flags})
  endforeach()
  # The fortified functions need the optimiser: a Debug build goes without.
  set(optimised "$<NOT:$<CONFIG:Debug>>")
  set(compile "$<${optimised}:${KELPIE_HARDENING_CPPFLAGS};${KELPIE_HARDENING_CXXFLAGS}>")
  foreach(target kelpie ${KELPIE_LAYERS})
    if(NOT target STREQUAL kelpie)
      set(target kelpie_${target})
    endif()
    target_compile_options(${target} PRIVATE "${compile}")
  endforeach()
  target_link_options(kelpie PRIVATE "$<${optimised}:${KELPIE_HARDENING_LDFLAGS}>")
endif()

include(CPack)
