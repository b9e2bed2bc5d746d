# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (POSIX threads) from Linux.
#
# ORVEL_WIN_PREFIX (cache variable or environment) is the toolchain's prefix that tools/windows.sh
# builds: OpenSSL, Qt and QuaZip for Windows. Programs that run during the build (moc, rcc,
# lrelease, the platform simulator) are Linux programs; programs built here run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVEL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVEL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVEL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVEL_MINGW}-windres)

if(NOT ORVEL_WIN_PREFIX AND DEFINED ENV{ORVEL_WIN_PREFIX})
    set(ORVEL_WIN_PREFIX "$ENV{ORVEL_WIN_PREFIX}")
endif()
set(ORVEL_WIN_PREFIX "${ORVEL_WIN_PREFIX}" CACHE PATH "Prefix of the Windows toolchain (OpenSSL, Qt, QuaZip)")
# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVEL_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${ORVEL_MINGW})
if(ORVEL_WIN_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH ${ORVEL_WIN_PREFIX} ${ORVEL_WIN_PREFIX}/qt)
    set(OPENSSL_ROOT_DIR ${ORVEL_WIN_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under wine64 (tools/windows/wine.sh sets the prefix up), finding the
# DLLs of the toolchain and of the compiler's runtime where they are.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll OUTPUT_VARIABLE ORVEL_MINGW_RUNTIME
                OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(ORVEL_MINGW_RUNTIME "${ORVEL_MINGW_RUNTIME}" DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine.sh --path ${ORVEL_WIN_PREFIX}/bin --path
    ${ORVEL_WIN_PREFIX}/qt/bin --path /usr/${ORVEL_MINGW}/lib --path ${ORVEL_MINGW_RUNTIME})

# Qt's translation tools are not part of the Windows Qt: the build machine's (qttools5-dev).
if(NOT Qt5LinguistTools_DIR AND EXISTS /usr/lib/x86_64-linux-gnu/cmake/Qt5LinguistTools)
    set(Qt5LinguistTools_DIR /usr/lib/x86_64-linux-gnu/cmake/Qt5LinguistTools CACHE PATH "The build machine's Qt5LinguistTools")
endif()
