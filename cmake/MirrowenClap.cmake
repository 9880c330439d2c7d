# The CLAP module comes from clap-juce-extensions, a wrapper around the same
# AudioProcessor that no package carries, so the build takes it from an
# archive (MIRROWEN_CLAP_ARCHIVE), checks that it is the one the fixes in
# patches/clap/ were written for, unpacks it into the build tree and mends it
# there with those fixes, as the JUCE clients are mended.

set (MIRROWEN_CLAP_ARCHIVE "${PROJECT_SOURCE_DIR}/../shared/clap/clap-juce-extensions-51a9359.tar.xz"
     CACHE FILEPATH "The clap-juce-extensions archive (with its clap and clap-helpers submodules)")

# The wrapper at commit 51a9359, with CLAP 1.2.7 and clap-helpers a61bcdf0.
set (_mirrowen_clap_archive_sha256 "d47b8ff811dc1fcac5f24ecc5a94ecac60626fc9bc6d6c57179167b290ed2ba0")

function (_mirrowen_unpack_clap_archive out_dir)
    if (NOT EXISTS "${MIRROWEN_CLAP_ARCHIVE}")
        message (FATAL_ERROR "No clap-juce-extensions archive at ${MIRROWEN_CLAP_ARCHIVE}: pass its path as "
                             "-DMIRROWEN_CLAP_ARCHIVE=..., or build without the CLAP with -DMIRROWEN_CLAP=OFF.")
    endif()

    file (SHA256 "${MIRROWEN_CLAP_ARCHIVE}" hash)

    if (NOT hash STREQUAL _mirrowen_clap_archive_sha256)
        message (FATAL_ERROR "${MIRROWEN_CLAP_ARCHIVE} is not the clap-juce-extensions archive the build "
                             "knows (sha256 ${hash}, expected ${_mirrowen_clap_archive_sha256}).")
    endif()

    set (unpacked "${CMAKE_BINARY_DIR}/clap-archive/${hash}")

    if (NOT EXISTS "${unpacked}/clap-juce-extensions/CMakeLists.txt")
        file (REMOVE_RECURSE "${CMAKE_BINARY_DIR}/clap-archive")
        file (ARCHIVE_EXTRACT INPUT "${MIRROWEN_CLAP_ARCHIVE}" DESTINATION "${unpacked}")
    endif()

    set_property (DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MIRROWEN_CLAP_ARCHIVE}")
    set (${out_dir} "${unpacked}" PARENT_SCOPE)
endfunction()

# Adds <plugin>_CLAP, built by the mended wrapper. The remaining arguments go
# to clap_juce_extensions_plugin.
function (mirrowen_add_clap plugin_target)
    _mirrowen_unpack_clap_archive (unpacked)

    set (patch_dir "${PROJECT_SOURCE_DIR}/patches/clap")
    set (series "${patch_dir}/clap-juce-extensions.series")
    set_property (DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_dir}" "${series}")
    _mirrowen_check_every_patch_listed ("${patch_dir}")

    set (copy_dir "${CMAKE_BINARY_DIR}/clap-mended")
    _mirrowen_apply_series (${plugin_target} "${series}" "${unpacked}" clap-juce-extensions "${copy_dir}.staging")
    _mirrowen_keep_staged_copy ("${copy_dir}.staging" "${copy_dir}")
    message (STATUS "CLAP wrapper: the ${patch_count} fixes of patches/clap/clap-juce-extensions.series "
                    "applied in ${copy_dir}")

    add_subdirectory ("${copy_dir}/clap-juce-extensions" "${CMAKE_BINARY_DIR}/clap-juce-extensions" EXCLUDE_FROM_ALL)
    clap_juce_extensions_plugin (TARGET ${plugin_target} ${ARGN})

    # The CLAP headers of the mended copy, for hosts in tests that speak to
    # the module through them alone.
    set (MIRROWEN_CLAP_INCLUDE_DIR "${copy_dir}/clap-juce-extensions/clap-libs/clap/include" PARENT_SCOPE)
endfunction()
