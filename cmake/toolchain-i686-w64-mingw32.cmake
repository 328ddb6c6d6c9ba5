# SPDX-License-Identifier: BSD-3-Clause
# Cross-compiling for 32-bit Windows with the mingw-w64 i686 toolchain
# (Debian package g++-mingw-w64-i686).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TAVIX_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
