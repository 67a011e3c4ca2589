# The tests of a Windows build (cmake/mingw-w64.cmake, run under wine).
#
# GoogleTest is built here from the sources of Debian's libgtest-dev, since
# no Windows build of it is packaged; the project's warnings are not its.
set(KELPIE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for a Windows build")
if(NOT EXISTS ${KELPIE_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "A Windows build's tests need the GoogleTest sources in ${KELPIE_GTEST_SOURCE} (libgtest-dev)")
endif()
get_directory_property(kelpie_saved_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${KELPIE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${kelpie_saved_options}")
add_library(GTest::gtest ALIAS gtest)
add_library(GTest::gtest_main ALIAS gtest_main)

# tests/linux_only.txt names what a Windows build leaves out, each with its
# reason: a test file (not built) or a GoogleTest pattern (built, and left
# out of the CTest entries). The lists named by the arguments lose the
# files; KELPIE_WINDOWS_FILTER becomes the filter that leaves out the rest.
function(kelpie_linux_only_tests)
  file(STRINGS ${CMAKE_SOURCE_DIR}/tests/linux_only.txt lines)
  set(patterns "")
  foreach(line ${lines})
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    elseif(line MATCHES "\\.cc$")
      foreach(list ${ARGN})
        list(REMOVE_ITEM ${list} ${CMAKE_SOURCE_DIR}/${line})
        set(${list} ${${list}} PARENT_SCOPE)
      endforeach()
    else()
      list(APPEND patterns ${line})
    endif()
  endforeach()
  set(filter "*")
  if(patterns)
    list(JOIN patterns ":" joined)
    set(filter "*-${joined}")
  endif()
  set(KELPIE_WINDOWS_FILTER "${filter}" PARENT_SCOPE)
endfunction()
