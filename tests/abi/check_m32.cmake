# Compiles every host header alone for 32-bit x86, as C11 and as C++20, so that the layout
# assertions there run, and then records.cpp, which checks the field types, every offset of the
# records that cross the ABI (the operator's stored settings and work area included) and the
# signature of every entry point. Fails when a compiler or the 32-bit runtime headers are
# missing.
file(GLOB headers ${HEADER_DIR}/host/*.h)
file(MAKE_DIRECTORY ${OUT_DIR})

function(compile_m32 compiler std lang source object what)
    execute_process(
        COMMAND ${compiler} -m32 ${std} -x ${lang} -Wall -Wextra -Wpedantic -Werror
            -I${HEADER_DIR} -I${SOURCE_DIR} -c ${source} -o ${object}
        RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "32-bit ${lang} build of ${what} failed:\n${out}${err}")
    endif()
endfunction()

foreach(header ${headers})
    get_filename_component(stem ${header} NAME_WE)
    # The header's own 32-bit checks sit behind HOST_LAYOUT_X86_32: make sure they are on.
    file(WRITE ${OUT_DIR}/${stem}.c "#include \"host/${stem}.h\"\n"
        "HOST_STATIC_ASSERT(HOST_LAYOUT_X86_32, \"32-bit layout checks are active\");\n")
    compile_m32(gcc -std=c11 c ${OUT_DIR}/${stem}.c ${OUT_DIR}/${stem}.c.o host/${stem}.h)
    compile_m32(g++ -std=c++20 c++ ${OUT_DIR}/${stem}.c ${OUT_DIR}/${stem}.c++.o host/${stem}.h)
    message(STATUS "host/${stem}.h: 32-bit C and C++ layout checks pass")
endforeach()

compile_m32(g++ -std=c++20 c++ ${CMAKE_CURRENT_LIST_DIR}/records.cpp ${OUT_DIR}/records.o
    tests/abi/records.cpp)
message(STATUS "tests/abi/records.cpp: 32-bit record layouts and signatures pass")
