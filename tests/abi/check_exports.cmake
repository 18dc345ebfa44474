# SPDX-License-Identifier: GPL-3.0-or-later
# Script mode: the library's dynamic symbol table defines the sixteen entry
# points and nothing else of the module's own.
#   cmake -DNM=<nm> -DLIBRARY=<libkantelor.so> -P check_exports.cmake
# Symbols that the linker adds (_init, _fini, __bss_start, _edata, _end) and
# any name beginning with "__" (sanitizer runtimes) are not the module's.
cmake_policy(VERSION 3.25)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
set(expected CalCompo ChangeCompo CtlValCompo DonneCompo GetCompo GetTypOp Identity ImagCompo
    InitFlag InitParCompo MakeCompo PElectro PointCompo PrintCompo RInCompo SupImage)
set(ignored _init _fini __bss_start _edata _end)
string(REPLACE "\n" ";" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ @]+)")
        set(kind ${CMAKE_MATCH_1})
        set(name ${CMAKE_MATCH_2})
        if(name IN_LIST ignored OR name MATCHES "^__")
            continue()
        endif()
        list(APPEND found ${name})
        if(NOT name IN_LIST expected)
            message(SEND_ERROR "unexpected exported symbol: ${name} (${kind})")
        elseif(NOT kind STREQUAL "T")
            message(SEND_ERROR "${name} is not a function in the text section (${kind})")
        endif()
    endif()
endforeach()
foreach(name IN LISTS expected)
    if(NOT name IN_LIST found)
        message(SEND_ERROR "entry point not exported: ${name}")
    endif()
endforeach()
list(LENGTH found count)
message(STATUS "${count} exported symbols checked")
