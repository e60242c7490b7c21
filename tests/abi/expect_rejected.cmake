# The second half of a table check: each deliberately faulty binary must be rejected, with a
# report that names its fault. MUTANTS is a comma-separated list of "path|text"; CHECK names the
# check's function, called as CHECK(<path> <report variable>) and leaving the report empty for a
# binary it accepts. Fails the script, naming every faulty binary that got through or was
# rejected for another reason.
function(expect_rejected check mutants what)
    string(REPLACE "," ";" mutants "${mutants}")
    set(escaped "")
    foreach(mutant ${mutants})
        if(NOT mutant MATCHES "^([^|]+)\\|(.+)$")
            message(FATAL_ERROR "${check}: MUTANTS entry \"${mutant}\" is not path|text")
        endif()
        set(path "${CMAKE_MATCH_1}")
        set(text "${CMAKE_MATCH_2}")
        cmake_language(CALL ${check} ${path} report)
        string(FIND "${report}" "${text}" at)
        if(NOT report)
            string(APPEND escaped "${path}: passed, expected a report naming \"${text}\"\n")
        elseif(at LESS 0)
            string(APPEND escaped "${path}: report does not name \"${text}\":\n${report}")
        else()
            message(STATUS "${path}: rejected, as it should be (${text})")
        endif()
    endforeach()
    if(escaped)
        message(FATAL_ERROR "the table check let faulty ${what} through:\n${escaped}")
    endif()
endfunction()
