# Paths compiled into test programs and tools name files of the build machine. A cross build for
# Windows that runs its programs under wine on a Unix build machine must spell them as Windows
# paths: wine maps the Unix root to drive Z:, so /work/x is Z:/work/x there. (A bare /work/x
# would name a file relative to whatever the current drive is, and only works by accident.)
#
# ORVANE_NATIVE_PATH_PREFIX is what goes in front of an absolute build-machine path, usable with
# generator expressions ("${ORVANE_NATIVE_PATH_PREFIX}$<TARGET_FILE:x>"); orvane_native_path
# converts a plain path.
if(WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX)
    set(ORVANE_NATIVE_PATH_PREFIX "Z:")
else()
    set(ORVANE_NATIVE_PATH_PREFIX "")
endif()

# orvane_native_path(<out> <absolute path>)
function(orvane_native_path out path)
    set(${out} "${ORVANE_NATIVE_PATH_PREFIX}${path}" PARENT_SCOPE)
endfunction()
