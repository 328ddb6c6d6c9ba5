# Cross-compiling for 32-bit Windows with the mingw-w64 i686 toolchain
# (Debian package g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TAVIX_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVIX_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TAVIX_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${TAVIX_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${TAVIX_MINGW_PREFIX}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${TAVIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The DLL carries its C and C++ runtime support with it.
# Exported names carry no stdcall decoration (DllGetVersion, not
# DllGetVersion@4), as the module-definition file names them.
set(CMAKE_SHARED_LINKER_FLAGS_INIT
    "-static-libgcc -static-libstdc++ -Wl,--kill-at")
