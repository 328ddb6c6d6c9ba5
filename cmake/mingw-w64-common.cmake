# SPDX-License-Identifier: BSD-3-Clause
# What the mingw-w64 toolchain files share, included by them after they set
# CMAKE_SYSTEM_PROCESSOR and TAVIX_MINGW_PREFIX (the compilers' target prefix).
set(CMAKE_SYSTEM_NAME Windows)

# The POSIX thread model's compilers (Debian's -posix variants) provide
# std::thread and std::mutex, which the tests use; the default win32 model
# of this compiler version does not. Both produce the same library.
find_program(TAVIX_MINGW_POSIX_CXX ${TAVIX_MINGW_PREFIX}-g++-posix)
if(TAVIX_MINGW_POSIX_CXX)
  set(CMAKE_C_COMPILER ${TAVIX_MINGW_PREFIX}-gcc-posix)
  set(CMAKE_CXX_COMPILER ${TAVIX_MINGW_PREFIX}-g++-posix)
else()
  set(CMAKE_C_COMPILER ${TAVIX_MINGW_PREFIX}-gcc)
  set(CMAKE_CXX_COMPILER ${TAVIX_MINGW_PREFIX}-g++)
endif()
set(CMAKE_RC_COMPILER ${TAVIX_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${TAVIX_MINGW_PREFIX}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${TAVIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The DLL carries its C and C++ runtime support with it.
# Exported names carry no 32-bit stdcall decoration (DllGetVersion, not
# DllGetVersion@4), as the module-definition file names them.
set(CMAKE_SHARED_LINKER_FLAGS_INIT
    "-static-libgcc -static-libstdc++ -Wl,--kill-at")
# Programs (the tests) need no runtime DLLs beside them either.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs built here run under Wine when it is installed (the tests, and
# GoogleTest's listing of them, which happens when the tests run).
find_program(TAVIX_WINE wine)
if(TAVIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVIX_WINE})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
