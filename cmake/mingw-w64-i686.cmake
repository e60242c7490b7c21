# Cross build for 32-bit Windows with MinGW-w64 (i686, POSIX thread model: std::thread and
# OpenMP over winpthreads). Debian 12: g++-mingw-w64-i686-posix and binutils-mingw-w64-i686.
#
# CMAKE_SYSTEM_PROCESSOR is i686 so that the top CMakeLists.txt gives every target
# -msse2 -mfpmath=sse: the operator's floating-point arithmetic is SSE2's, never x87's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ORVANE_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${ORVANE_MINGW_TRIPLET}-dlltool)
set(CMAKE_OBJDUMP ${ORVANE_MINGW_TRIPLET}-objdump)

# Libraries, headers and packages come from the MinGW sysroot only, never from the build
# machine's x86-64 system; programs (the build's own tools) come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the sysroot's .pc files (none today), not /usr/lib/x86_64-linux-gnu.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${ORVANE_MINGW_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} /usr/${ORVANE_MINGW_TRIPLET})
