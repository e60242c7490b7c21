# The Windows build of the reference host, the CLI and the test programs (cross build with
# MinGW-w64, cmake/mingw-w64-i686.cmake).
#
#  - FFmpeg comes from scripts/build-ffmpeg-win32 (a cached cross build for i686 Windows);
#    pkg-config reads only its .pc files, never the build machine's x86-64 ones.
#  - Every program and the host's DLLs (orvanehost.dll and the forwarders named as the operator
#    imports them) go to one folder, ${CMAKE_BINARY_DIR}/bin, beside copies of FFmpeg's DLLs and
#    the MinGW runtime's, so that Windows (and wine) finds them all by the program's folder.
#    The operator's DLL is a MODULE and stays in its own folder (build/.../src): the loader has
#    to resolve its imports from the host's folder.
#  - The host side links the C++ runtime and libgcc as DLLs: C++ types and exceptions cross
#    between orvanehost.dll and the programs, and DWARF-2 unwinding across modules needs one
#    shared libgcc. The operator's DLL stays self-contained (src/CMakeLists.txt links it
#    statically; a MODULE does not take CMAKE_SHARED_LINKER_FLAGS).
#  - Cross-built programs run through cmake/wine-run (CMAKE_CROSSCOMPILING_EMULATOR): tests,
#    test discovery and the build's own steps (poolgen).

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(ORVANE_RUNTIME_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

string(APPEND CMAKE_EXE_LINKER_FLAGS " -shared-libgcc")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " -shared-libgcc")

# ---- FFmpeg ------------------------------------------------------------------------------------
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-ffmpeg-win32
    OUTPUT_VARIABLE ORVANE_FFMPEG_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT IS_DIRECTORY "${ORVANE_FFMPEG_PREFIX}/lib/pkgconfig")
    message(FATAL_ERROR "scripts/build-ffmpeg-win32 failed (${status}); FFmpeg for Windows is"
        " needed for the host (or configure with -DORVANE_OPERATOR_ONLY=ON)")
endif()
message(STATUS "FFmpeg for Windows: ${ORVANE_FFMPEG_PREFIX}")
# pkg-config's results and the libraries it found stay in the cache; a new prefix (another
# FFmpeg configuration) makes them be looked up again.
if(NOT "${ORVANE_FFMPEG_PREFIX}" STREQUAL "${ORVANE_FFMPEG_PREFIX_FOUND}")
    unset(__pkg_config_checked_FFMPEG CACHE)
    foreach(library avformat avcodec swscale swresample avutil)
        unset(pkgcfg_lib_FFMPEG_${library} CACHE)
    endforeach()
    set(ORVANE_FFMPEG_PREFIX_FOUND "${ORVANE_FFMPEG_PREFIX}" CACHE INTERNAL
        "the FFmpeg prefix the cached pkg-config results are of")
endif()
set(ENV{PKG_CONFIG_LIBDIR} ${ORVANE_FFMPEG_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# The prefix is an absolute path of its own, not one under the MinGW sysroot.
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
# The .pc files of a prefix built before the script rewrote libdir and includedir name its
# staging folder; the prefix's own folders are given explicitly.
set(PKG_CONFIG_ARGN --define-variable=libdir=${ORVANE_FFMPEG_PREFIX}/lib
    --define-variable=includedir=${ORVANE_FFMPEG_PREFIX}/include)
# pkg_check_modules finds the import libraries with find_library, which searches the find
# roots only.
list(APPEND CMAKE_FIND_ROOT_PATH ${ORVANE_FFMPEG_PREFIX})

# ---- The DLLs beside the programs ---------------------------------------------------------------
file(GLOB ORVANE_FFMPEG_DLLS ${ORVANE_FFMPEG_PREFIX}/bin/*.dll)
set(ORVANE_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll libgomp-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "the MinGW runtime's ${dll} is not found (${CMAKE_CXX_COMPILER}"
            " -print-file-name=${dll} says \"${path}\")")
    endif()
    file(REAL_PATH ${path} path)
    list(APPEND ORVANE_RUNTIME_DLLS ${path})
endforeach()
foreach(dll ${ORVANE_FFMPEG_DLLS} ${ORVANE_RUNTIME_DLLS})
    get_filename_component(name ${dll} NAME)
    configure_file(${dll} ${ORVANE_RUNTIME_DIR}/${name} COPYONLY)
endforeach()

# ---- Running the programs ---------------------------------------------------------------------
# The wrapper keeps its wine prefix in the build tree: created on first use, one per build.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run
    ${CMAKE_BINARY_DIR}/wineprefix)

# ---- Third-party parts of the test programs and the CLI -------------------------------------
# CLI11 is header-only and the same on every platform: its one folder of headers is taken from
# the build machine (outside the MinGW sysroot) and copied into the build tree, so that no other
# header of the build machine is ever on the include path.
find_path(ORVANE_CLI11_DIR CLI/CLI.hpp PATHS /usr/include /usr/local/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ORVANE_CLI11_DIR)
    message(FATAL_ERROR "CLI11's headers (CLI/CLI.hpp) are not found; install libcli11-dev")
endif()
file(COPY ${ORVANE_CLI11_DIR}/CLI DESTINATION ${CMAKE_BINARY_DIR}/third_party/include)
add_library(orvane_cli11 INTERFACE)
target_include_directories(orvane_cli11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third_party/include)
