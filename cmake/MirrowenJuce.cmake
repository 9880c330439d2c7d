# JUCE, the framework every module is built on, from the release pinned in
# third_party/ for the platform being built: 8.0.12 on Linux; 7.0.12 for the
# Windows cross-build, until the MinGW-w64 fixes JUCE 8 needs are in its
# series. A maintainer may point MIRROWEN_JUCE_DIR at a checkout of the same
# release (to step through JUCE, say); any other version stops here, since
# the fixes in patches/juce/ are written for exactly these.

set (MIRROWEN_JUCE_DIR "" CACHE PATH
     "A JUCE checkout of the pinned release to build against instead of the archive in third_party/")

if (CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set (MIRROWEN_JUCE_VERSION 7.0.12)
    set (_mirrowen_juce_sha256 693071dd1b8faf5ec0ff52a8868bd5982867566182b13941f81f3de190678108)
else()
    set (MIRROWEN_JUCE_VERSION 8.0.12)
    set (_mirrowen_juce_sha256 ae0d9f421b2f4ad2463e91e8fd48d539448bdda21964d047675710126da70836)
endif()

if (MIRROWEN_JUCE_DIR)
    set (_mirrowen_juce_source "${MIRROWEN_JUCE_DIR}")
else()
    mirrowen_unpack_third_party (_mirrowen_juce_source "JUCE-${MIRROWEN_JUCE_VERSION}.tar.xz"
                                 ${_mirrowen_juce_sha256})
endif()

file (STRINGS "${_mirrowen_juce_source}/modules/juce_core/juce_core.h" _mirrowen_juce_version_line
      REGEX "^ *version: *[0-9.]+" LIMIT_COUNT 1)
string (REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" _mirrowen_found_version "${_mirrowen_juce_version_line}")

if (NOT _mirrowen_found_version STREQUAL MIRROWEN_JUCE_VERSION)
    message (FATAL_ERROR "${_mirrowen_juce_source} is JUCE ${_mirrowen_found_version}; a ${CMAKE_SYSTEM_NAME} "
                         "build of Mirrowen supports JUCE ${MIRROWEN_JUCE_VERSION} only, the release "
                         "patches/juce/${MIRROWEN_JUCE_VERSION}.series mends.")
endif()

add_subdirectory ("${_mirrowen_juce_source}" "${CMAKE_BINARY_DIR}/JUCE" EXCLUDE_FROM_ALL)
