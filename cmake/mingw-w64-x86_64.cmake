# Cross build for Windows x86-64 with mingw-w64. The posix thread model, because
# GoogleTest needs std::mutex, which the win32 model of GCC 12 lacks; its thread library
# links statically like the rest, so no binary needs a mingw DLL at run time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SHADOWFX_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${SHADOWFX_MINGW_PREFIX}-g++-posix ${SHADOWFX_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${SHADOWFX_MINGW_PREFIX}-gcc-posix ${SHADOWFX_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${SHADOWFX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SHADOWFX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
