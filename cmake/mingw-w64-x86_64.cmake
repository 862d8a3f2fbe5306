# Cross build for Windows x86-64 with mingw-w64 (posix thread model: its threading
# support links statically, so the binaries need no mingw DLL at run time).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SHADOWFX_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${SHADOWFX_MINGW_PREFIX}-g++-posix ${SHADOWFX_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${SHADOWFX_MINGW_PREFIX}-gcc-posix ${SHADOWFX_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${SHADOWFX_MINGW_PREFIX}-windres)
find_program(SHADOWFX_OBJDUMP NAMES ${SHADOWFX_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${SHADOWFX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under Wine, in a prefix inside the build tree so that a fresh
# machine needs no setup of its own. Found at configure time, used by ctest.
find_program(SHADOWFX_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT SHADOWFX_WINE)
  find_program(SHADOWFX_WINE NAMES wine64 wine)
endif()
