# An installation works wherever it is moved: installs the build tree into a prefix of a fresh
# temporary folder, moves the prefix, and from there lists the pool, renders a wipe with a pool
# mask by name, and, once the module is gone, is refused naming every place it looked.
#
# cmake -DBINARY_DIR=<build tree> -P install_moved.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED BINARY_DIR)
    message(FATAL_ERROR "install_moved: BINARY_DIR is not set")
endif()

set(temp_root "$ENV{TMPDIR}")
if(NOT temp_root)
    set(temp_root /tmp)
endif()
string(RANDOM LENGTH 16 suffix)
set(work "${temp_root}/orvane-install-test-${suffix}")
file(MAKE_DIRECTORY "${work}")

macro(fail text)
    file(REMOVE_RECURSE "${work}")
    message(FATAL_ERROR "${text}")
endmacro()

# Runs the moved orvane with the arguments; sets rc, out and err.
macro(run_orvane)
    execute_process(COMMAND "${work}/moved/bin/orvane" ${ARGN}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err WORKING_DIRECTORY "${work}")
endmacro()

execute_process(COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${work}/first"
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    fail("cmake --install failed (${rc}): ${err}")
endif()
file(RENAME "${work}/first" "${work}/moved")
foreach(installed bin/orvane lib/liborvanehost.so lib/orvane/op_trans_orvane.so
        share/orvane/pool/imagepool/alpha/sys/clock.png)
    if(NOT EXISTS "${work}/moved/${installed}")
        fail("the installation holds no ${installed}")
    endif()
endforeach()

# The module and the pool of the moved installation, not those of the build tree.
run_orvane(--version)
if(NOT rc EQUAL 0 OR NOT out MATCHES "${work}/moved/lib/orvane/op_trans_orvane.so")
    fail("orvane --version (${rc}) does not name the installed module: ${out}${err}")
endif()
run_orvane(masks)
if(NOT rc EQUAL 0 OR NOT out MATCHES "${work}/moved/share/orvane/pool" OR NOT out MATCHES "\nclock ")
    fail("orvane masks (${rc}) does not list the installed pool: ${out}${err}")
endif()
run_orvane(render --format pal --duration 2 --mode wipe --mask clock --anim none --out out/t.mkv --mkdir -q)
if(NOT rc EQUAL 0 OR NOT EXISTS "${work}/out/t.mkv" OR NOT EXISTS "${work}/out/t.sheet.png")
    fail("the moved installation did not render (${rc}): ${err}")
endif()

file(REMOVE "${work}/moved/lib/orvane/op_trans_orvane.so")
run_orvane(info)
if(NOT rc EQUAL 3 OR NOT err MATCHES "looked for .*${work}/moved/lib/orvane/op_trans_orvane.so" OR
   NOT err MATCHES "--module")
    fail("without its module orvane info gave ${rc}: ${err}")
endif()
file(REMOVE_RECURSE "${work}")
