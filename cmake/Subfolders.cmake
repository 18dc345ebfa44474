# SPDX-License-Identifier: GPL-3.0-or-later
# Adds every sub-folder of the current source folder that has a
# CMakeLists.txt of its own, in name order, so new parts join the build
# without editing their parent.
function(kantelor_add_subfolders)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child ${children})
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()
