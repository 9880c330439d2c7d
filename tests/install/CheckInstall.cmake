# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DBUILD=<build folder> -DPREFIX=<empty folder> -P CheckInstall.cmake
# Installs the build into PREFIX as "cmake --install" does and checks that
# each format went where Linux hosts look for it, and nothing else.
cmake_minimum_required (VERSION 3.22)
execute_process (COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                 RESULT_VARIABLE result OUTPUT_QUIET)

if (NOT result EQUAL 0)
    message (FATAL_ERROR "cmake --install ${BUILD} --prefix ${PREFIX} failed: ${result}")
endif()

file (GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list (SORT installed)
file (REMOVE_RECURSE "${PREFIX}")

foreach (expected IN ITEMS lib/clap/Mirrowen.clap lib/lv2/Mirrowen.lv2/libMirrowen.so
                           lib/lv2/Mirrowen.lv2/manifest.ttl lib/lv2/Mirrowen.lv2/dsp.ttl lib/lv2/Mirrowen.lv2/ui.ttl
                           lib/vst3/Mirrowen.vst3/Contents/${ARCHITECTURE}-linux/Mirrowen.so)
    if (NOT expected IN_LIST installed)
        message (FATAL_ERROR "cmake --install put no ${expected} under the prefix; it installed: ${installed}")
    endif()
endforeach()

foreach (file IN LISTS installed)
    if (NOT file MATCHES "^lib/(vst3/Mirrowen\\.vst3|clap/Mirrowen\\.clap|lv2/Mirrowen\\.lv2)")
        message (FATAL_ERROR "cmake --install put ${file} under the prefix, which is none of the three formats")
    endif()
endforeach()

message (STATUS "cmake --install put the VST3, the CLAP and the LV2 under lib/vst3, lib/clap and lib/lv2")
