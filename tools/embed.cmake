# SPDX-License-Identifier: GPL-3.0-or-later
# Script mode: writes the bytes of INPUT as a C++ array.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DSYMBOL=<name>
#         [-DHEADER=<header declaring them>] -P embed.cmake
# The array is followed by a 0 byte that is not counted in <name>Size, so the
# data may also be read as one C string.
cmake_policy(VERSION 3.25)
foreach(var INPUT OUTPUT NAMESPACE SYMBOL)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "embed.cmake: ${var} is not set")
    endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# One line per 16 bytes keeps the file readable in a diff.
set(byte "0x[0-9a-f][0-9a-f],")
string(REPEAT "${byte}" 16 row)
string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")

# With HEADER the generated file includes the declarations its users see, so
# that the compiler holds both to the same types.
set(include_header "")
if(DEFINED HEADER)
    set(include_header "#include \"${HEADER}\"\n")
endif()

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} by tools/embed.cmake; do not edit.\n"
"${include_header}"
"#include <cstddef>\n\n"
"namespace ${NAMESPACE} {\n"
"extern const unsigned char ${SYMBOL}[];\n"
"extern const std::size_t ${SYMBOL}Size;\n"
"const unsigned char ${SYMBOL}[] = {\n    ${bytes}0x00};\n"
"const std::size_t ${SYMBOL}Size = ${size};\n"
"}  // namespace ${NAMESPACE}\n")
# Touch the output only when it changes, so an unchanged table recompiles nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
