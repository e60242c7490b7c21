# Reads the import and export tables of op_trans_orvane.dll (objdump -p) and checks them against
# the host headers:
#   - one export, GetOperatorInfo, by name; no other entry in the export address table;
#   - from each host library's DLL (<library>.dll for include/host/<library>.h) exactly the
#     functions that header declares with HOST_API, by name, or by ordinal alone where the
#     comment just above the declaration says "(ordinal N)" (qelstlib);
#   - besides those, only the Windows DLLs in ALLOWED_SYSTEM_DLLS: the C++ runtime, libgcc,
#     OpenMP's runtime and winpthreads are inside the DLL, so it is shipped alone;
#   - the load hook (DllMain) is the operator's own, from the source file that defines
#     GetOperatorInfo (objdump -t), not the runtime's default one, which the linker takes
#     silently when the operator's is missing or declared with another linkage or convention.
# Every difference is listed. With MUTANTS, it also runs the same check on each DLL of a
# comma-separated list of "path|text" entries, DLLs built with one fault each, and fails unless
# the check rejects every one of them with a report that contains its text.
#
# cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL=op_trans_orvane.dll -DABI_DIR=include/host
#       [-DMUTANTS=path|text,...] -P check_dll_tables.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var OBJDUMP DLL ABI_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_dll_tables: ${var} is not set")
    endif()
endforeach()

# KERNEL32 and the C runtime are all that the static runtime and the operator call.
set(ALLOWED_SYSTEM_DLLS kernel32.dll msvcrt.dll)
set(EXPORTS GetOperatorInfo)

# Expected host imports, as "dll name" or "dll #ordinal" entries.
set(expected)
set(host_dlls)
file(GLOB headers ${ABI_DIR}/*.h)
foreach(header ${headers})
    get_filename_component(library ${header} NAME_WE)
    file(STRINGS ${header} lines)
    set(previous "")
    foreach(line ${lines})
        if(line MATCHES "^HOST_API " AND line MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ ]*\\(")
            set(name ${CMAKE_MATCH_1})
            if(previous MATCHES "\\(ordinal ([0-9]+)\\)")
                list(APPEND expected "${library}.dll #${CMAKE_MATCH_1}")
            else()
                list(APPEND expected "${library}.dll ${name}")
            endif()
            list(APPEND host_dlls ${library}.dll)
        endif()
        set(previous "${line}")
    endforeach()
endforeach()
if(NOT expected)
    message(FATAL_ERROR "check_dll_tables: no HOST_API declaration found under ${ABI_DIR}")
endif()
list(REMOVE_DUPLICATES host_dlls)

# Sets <out> to the differences between the tables of <dll> and the expected ones (empty when
# they agree).
function(check_tables dll out)
    execute_process(COMMAND ${OBJDUMP} -p -t ${dll}
        OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        set(${out} "${OBJDUMP} -p failed on ${dll}: ${errors}" PARENT_SCOPE)
        return()
    endif()
    if(NOT listing MATCHES "file format pei-i386")
        set(${out} "${dll} is not a 32-bit x86 PE image (objdump -p says no pei-i386)" PARENT_SCOPE)
        return()
    endif()
    string(REPLACE ";" "," listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")

    set(section "")
    set(dll_name "")
    set(imported)        # host imports, in the form of `expected`
    set(system)          # other DLLs, lower case
    set(exported)
    set(address_count 0)
    set(counts FALSE)
    set(report "")
    set(source_file "")
    set(hook_file "")
    set(export_file "")
    foreach(line ${lines})
        # Symbol table: a source file's record (storage class 103), then that file's symbols.
        if(line MATCHES "^\\[ *[0-9]+\\]\\(sec -2\\).*\\(scl 103\\) .* ([^ ]+)$")
            set(source_file "${CMAKE_MATCH_1}")
            continue()
        elseif(line MATCHES "^\\[ *[0-9]+\\]\\(sec +[1-9][0-9]*\\).*\\(scl +2\\) .* _DllMain@12$")
            set(hook_file "${source_file}")
            continue()
        elseif(line MATCHES "^\\[ *[0-9]+\\]\\(sec +[1-9][0-9]*\\).*\\(scl +2\\) .* _GetOperatorInfo$")
            set(export_file "${source_file}")
            continue()
        endif()
        if(line MATCHES "^The Import Tables")
            set(section imports)
        elseif(line MATCHES "^The Delay Import Tables")
            string(APPEND report "delay-loaded imports, expected none\n")
            set(section "")
        elseif(line MATCHES "^The Export Tables")
            set(section exports)
        elseif(line MATCHES "^(PE File Base Relocations|The Function Table|Private flags|There is )")
            set(section "")
        elseif(section STREQUAL "imports")
            if(line MATCHES "DLL Name: (.+)$")
                set(dll_name "${CMAKE_MATCH_1}")
                string(TOLOWER "${dll_name}" lower)
                list(FIND host_dlls "${lower}" at)
                if(at LESS 0)
                    list(APPEND system "${lower}")
                endif()
            elseif(line MATCHES "^\t[0-9a-fA-F]+\t *([0-9]+)  (.+)$")
                string(TOLOWER "${dll_name}" lower)
                list(FIND host_dlls "${lower}" at)
                if(at GREATER_EQUAL 0)
                    if(CMAKE_MATCH_2 STREQUAL "<none>")
                        list(APPEND imported "${lower} #${CMAKE_MATCH_1}")
                    else()
                        list(APPEND imported "${lower} ${CMAKE_MATCH_2}")
                    endif()
                endif()
            endif()
        elseif(section STREQUAL "exports")
            # The counts, under "Number in:"; the addresses of the tables follow.
            if(line MATCHES "^Number in:")
                set(counts TRUE)
            elseif(line MATCHES "^Table Addresses")
                set(counts FALSE)
            elseif(counts AND line MATCHES "^\tExport Address Table[ \t]+([0-9a-fA-F]+)$")
                math(EXPR address_count "0x${CMAKE_MATCH_1}")
            elseif(line MATCHES "^\t\\[ *[0-9]+\\] ([A-Za-z_][A-Za-z0-9_@]*)$")
                list(APPEND exported "${CMAKE_MATCH_1}")
            endif()
        endif()
    endforeach()

    set(unexpected ${imported})
    if(expected)
        list(REMOVE_ITEM unexpected ${expected})
    endif()
    set(missing ${expected})
    if(imported)
        list(REMOVE_ITEM missing ${imported})
    endif()
    set(stray_dlls ${system})
    list(REMOVE_ITEM stray_dlls ${ALLOWED_SYSTEM_DLLS})
    set(stray_exports ${exported})
    list(REMOVE_ITEM stray_exports ${EXPORTS})
    set(missing_exports ${EXPORTS})
    if(exported)
        list(REMOVE_ITEM missing_exports ${exported})
    endif()
    list(LENGTH EXPORTS export_count)

    if(unexpected)
        list(JOIN unexpected "\n  " text)
        string(APPEND report "imports that no host header declares for that DLL"
            " (\"#N\": by ordinal):\n  ${text}\n")
    endif()
    if(missing)
        list(JOIN missing "\n  " text)
        string(APPEND report "host functions declared in include/host but not imported as"
            " declared (\"#N\": by ordinal alone):\n  ${text}\n")
    endif()
    if(stray_dlls)
        list(JOIN stray_dlls "\n  " text)
        list(JOIN ALLOWED_SYSTEM_DLLS ", " allowed)
        string(APPEND report "imports from DLLs that are neither the host's nor allowed"
            " (${allowed}; a runtime's DLL must be linked in statically instead):\n  ${text}\n")
    endif()
    if(stray_exports)
        list(JOIN stray_exports "\n  " text)
        string(APPEND report "exports other than ${EXPORTS}:\n  ${text}\n")
    endif()
    if(missing_exports)
        list(JOIN missing_exports "\n  " text)
        string(APPEND report "missing exports:\n  ${text}\n")
    endif()
    if(NOT address_count EQUAL export_count)
        string(APPEND report "the export address table has ${address_count} entries,"
            " expected ${export_count} (an export by ordinal alone has no name)\n")
    endif()
    if(NOT listing MATCHES "SYMBOL TABLE:")
        string(APPEND report "no symbol table (stripped?): cannot tell whose DllMain it is\n")
    elseif(NOT export_file OR NOT hook_file STREQUAL export_file)
        string(APPEND report "the load hook _DllMain@12 is not the operator's: defined in"
            " \"${hook_file}\", GetOperatorInfo in \"${export_file}\"\n")
    endif()
    set(${out} "${report}" PARENT_SCOPE)
endfunction()

check_tables(${DLL} report)
if(report)
    message(FATAL_ERROR "${DLL}:\n${report}")
endif()
list(LENGTH expected count)
list(JOIN ALLOWED_SYSTEM_DLLS ", " allowed)
message(STATUS "${DLL}: exports ${EXPORTS} alone; imports the ${count} host functions as"
    " declared, and otherwise only from ${allowed}; its own DllMain")

include(${CMAKE_CURRENT_LIST_DIR}/expect_rejected.cmake)
expect_rejected(check_tables "${MUTANTS}" DLLs)
