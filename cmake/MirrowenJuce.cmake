# JUCE, the framework every module is built on: the 8.0.12 release pinned in
# third_party/, unpacked into the build tree and mended there with the fixes
# patches/juce/8.0.12.series lists (mirrowen_unpack_third_party). A
# maintainer may point MIRROWEN_JUCE_DIR at a checkout of the same release
# (to step through JUCE, say), which is copied and mended alike; any other
# version stops here, since the fixes are written for exactly this one.

set (MIRROWEN_JUCE_VERSION 8.0.12 CACHE INTERNAL "The JUCE release every module is built on")
set (MIRROWEN_JUCE_DIR "" CACHE PATH
     "A JUCE ${MIRROWEN_JUCE_VERSION} checkout to build against instead of the archive in third_party/")

set (_mirrowen_juce_series "${PROJECT_SOURCE_DIR}/patches/juce/${MIRROWEN_JUCE_VERSION}.series")

function (_mirrowen_check_juce_version juce_dir)
    file (STRINGS "${juce_dir}/modules/juce_core/juce_core.h" line REGEX "^ *version: *[0-9.]+" LIMIT_COUNT 1)
    string (REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" version "${line}")

    if (NOT version STREQUAL MIRROWEN_JUCE_VERSION)
        message (FATAL_ERROR "${juce_dir} is JUCE ${version}; Mirrowen builds on JUCE ${MIRROWEN_JUCE_VERSION} "
                             "only, the release patches/juce/${MIRROWEN_JUCE_VERSION}.series mends.")
    endif()
endfunction()

if (MIRROWEN_JUCE_DIR)
    _mirrowen_check_juce_version ("${MIRROWEN_JUCE_DIR}")
    mirrowen_patch_third_party_copy (_mirrowen_juce_source "${MIRROWEN_JUCE_DIR}" JUCE-checkout
        SERIES "${_mirrowen_juce_series}" PATCH_ROOT modules
        PARTS CMakeLists.txt LICENSE.md modules extras/Build)
else()
    mirrowen_unpack_third_party (_mirrowen_juce_source "JUCE-${MIRROWEN_JUCE_VERSION}.tar.xz"
        ae0d9f421b2f4ad2463e91e8fd48d539448bdda21964d047675710126da70836
        SERIES "${_mirrowen_juce_series}" PATCH_ROOT modules)
    _mirrowen_check_juce_version ("${_mirrowen_juce_source}")
endif()

# As it loads, JUCE asks pkg-config for libcurl, WebKitGTK and GTK, for
# plug-ins that use curl or the web browser; Mirrowen builds with
# JUCE_USE_CURL=0 and JUCE_WEB_BROWSER=0, so every configure reported three
# packages missing that nothing needs. JUCE skips a probe whose target is
# already there: these empty ones stand in for both.
if (CMAKE_SYSTEM_NAME STREQUAL "Linux")
    foreach (probe IN ITEMS JUCE_CURL_LINUX_DEPS JUCE_BROWSER_LINUX_DEPS)
        add_library (pkgconfig_${probe} INTERFACE)
        add_library (juce::pkgconfig_${probe} ALIAS pkgconfig_${probe})
    endforeach()
endif()

add_subdirectory ("${_mirrowen_juce_source}" "${CMAKE_BINARY_DIR}/JUCE" EXCLUDE_FROM_ALL)

# JUCE names the Windows libraries it uses in #pragma comment (lib) lines,
# which GCC ignores, and JUCE 8 lists none for MinGW-w64: the build names
# them. Only those a binary calls end up among its imports.
if (MINGW)
    target_link_libraries (juce_core INTERFACE
        kernel32 user32 advapi32 shell32 ole32 oleaut32 uuid rpcrt4 version shlwapi wininet ws2_32 winmm
        dbghelp imm32 comdlg32 comctl32 vfw32 dwmapi dwrite d2d1 dxgi d3d11 dcomp dxguid sapi)
endif()

# JUCE carries its own libpng and libjpeg. The tests' and tools' JUCE, which
# writes the editor's picture and the plots, uses the system's instead
# (Debian's policy: one copy of a library on a system):
# mirrowen_use_system_image_libraries (<target>) has the JUCE that <target>
# compiles decode and write images with them.
#
# The plug-in reads and writes no image, and its Linux modules must load on
# any distribution, whose image libraries differ in name and ABI
# (libjpeg.so.62 on Debian, libjpeg.so.8 on Ubuntu and Arch): so
# mirrowen_leave_out_image_codecs (<target>) builds the JUCE that <target>
# compiles without the PNG and JPEG codecs there. The Windows modules keep
# JUCE's copies.
function (mirrowen_leave_out_image_codecs target)
    if (CMAKE_SYSTEM_NAME STREQUAL "Linux")
        target_compile_definitions (${target} PRIVATE JUCE_USE_PNG_AND_JPEG_CODECS=0)
    endif()
endfunction()

function (mirrowen_use_system_image_libraries target)
    if (NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
        return()
    endif()

    find_package (PkgConfig REQUIRED)
    pkg_check_modules (MIRROWEN_IMAGE_LIBRARIES REQUIRED IMPORTED_TARGET libpng libjpeg)
    target_compile_definitions (${target} PUBLIC JUCE_INCLUDE_PNGLIB_CODE=0 JUCE_INCLUDE_JPEGLIB_CODE=0)
    target_link_libraries (${target} PUBLIC PkgConfig::MIRROWEN_IMAGE_LIBRARIES)
endfunction()

# A fix marked "Refused-with: MIDI input" is only sound for a plug-in that
# takes no MIDI; mirrowen_check_juce_fixes_fit (<plugin>) stops the build of
# one that does.
function (mirrowen_check_juce_fixes_fit plugin_target)
    get_target_property (needs_midi ${plugin_target} JUCE_NEEDS_MIDI_INPUT)
    get_target_property (midi_effect ${plugin_target} JUCE_IS_MIDI_EFFECT)
    _mirrowen_read_series ("${_mirrowen_juce_series}" patches)

    foreach (patch IN LISTS patches)
        file (STRINGS "${PROJECT_SOURCE_DIR}/patches/juce/${patch}" refusals REGEX "^Refused-with: ")

        if ("Refused-with: MIDI input" IN_LIST refusals AND (needs_midi OR midi_effect))
            message (FATAL_ERROR "patches/juce/${patch} is not sound for ${plugin_target}, which takes MIDI "
                                 "input: see the reason at the top of the patch.")
        endif()
    endforeach()
endfunction()
