# Cross-builds op_trans_orvane.dll with the MinGW-w64 toolchain (cmake/mingw-w64-i686.cmake) in
# a build tree of its own, then runs that tree's table check (abi.dll_tables: the DLL's imports
# and exports, and the faulty builds it must reject). The tree is kept between runs, so later
# runs rebuild only what changed.
#
# cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DGENERATOR=Ninja -P win32_dll.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR BINARY_DIR GENERATOR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "win32_dll: ${var} is not set")
    endif()
endforeach()

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "win32_dll: ${what} failed (${status}):\n${out}")
    endif()
    message(STATUS "${what}: done")
endfunction()

if(NOT EXISTS ${BINARY_DIR}/CMakeCache.txt)
    run("configure ${BINARY_DIR}" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR}
        -G ${GENERATOR} --toolchain ${SOURCE_DIR}/cmake/mingw-w64-i686.cmake
        -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
        "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" -DORVANE_OPERATOR_ONLY=ON -DORVANE_WERROR=ON)
endif()
# Two jobs: the test runs beside the others of ctest -j.
run("build ${BINARY_DIR}" ${CMAKE_COMMAND} --build ${BINARY_DIR} --parallel 2)
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${BINARY_DIR} --output-on-failure
        -R "^abi[.]dll_tables$" --no-tests=error
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "win32_dll: the table check of the cross-built DLL failed (above)")
endif()
