# Compiles every host header alone for 32-bit x86, as C11 and as C++20, so that the layout
# assertions there run. Fails when a compiler or the 32-bit runtime headers are missing.
file(GLOB headers ${HEADER_DIR}/host/*.h)
file(MAKE_DIRECTORY ${OUT_DIR})
foreach(header ${headers})
    get_filename_component(stem ${header} NAME_WE)
    file(WRITE ${OUT_DIR}/${stem}.c "#include \"host/${stem}.h\"\ntypedef int ${stem}_ok;\n")
    foreach(pair "gcc;-std=c11;c" "g++;-std=c++20;c++")
        list(GET pair 0 compiler)
        list(GET pair 1 std)
        list(GET pair 2 lang)
        execute_process(
            COMMAND ${compiler} -m32 ${std} -x ${lang} -Wall -Wextra -Wpedantic -Werror
                -I${HEADER_DIR} -c ${OUT_DIR}/${stem}.c -o ${OUT_DIR}/${stem}.${lang}.o
            RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "32-bit ${lang} build of host/${stem}.h failed:\n${out}${err}")
        endif()
    endforeach()
    message(STATUS "host/${stem}.h: 32-bit C and C++ layout checks pass")
endforeach()
