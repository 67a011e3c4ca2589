# Cross build for 64-bit Windows with Debian's MinGW-w64 (package
# g++-mingw-w64-x86-64-posix, whose posix thread model std::thread needs):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# kelpie.exe is linked statically, so it needs no DLL beside it. Tests run
# under wine (package wine64) when it is there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KELPIE_MINGW_PREFIX x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${KELPIE_MINGW_PREFIX}-gcc-posix ${KELPIE_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KELPIE_MINGW_PREFIX}-g++-posix ${KELPIE_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KELPIE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KELPIE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc, libstdc++ or winpthread DLL to carry along.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# wine64 itself, not the /usr/bin wrapper that comes with the wine package.
find_program(KELPIE_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KELPIE_WINE)
  find_program(KELPIE_WINE NAMES wine64 wine)
endif()
if(KELPIE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELPIE_WINE})
endif()
