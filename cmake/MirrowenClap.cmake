# The CLAP module comes from clap-juce-extensions, a wrapper around the same
# AudioProcessor that no package carries. The build unpacks the archive in
# third_party/ that the fixes in patches/clap/ were written for (commit
# 51a9359, with CLAP 1.2.7 and clap-helpers a61bcdf0) and mends a copy of it
# with those fixes, as the JUCE clients are mended.

# Adds <plugin>_CLAP, built by the mended wrapper. The remaining arguments go
# to clap_juce_extensions_plugin.
function (mirrowen_add_clap plugin_target)
    mirrowen_unpack_third_party (unpacked clap-juce-extensions-51a9359.tar.xz
                                 d47b8ff811dc1fcac5f24ecc5a94ecac60626fc9bc6d6c57179167b290ed2ba0)
    get_filename_component (unpacked_root "${unpacked}" DIRECTORY)

    set (patch_dir "${PROJECT_SOURCE_DIR}/patches/clap")
    set (series "${patch_dir}/clap-juce-extensions.series")
    set_property (DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_dir}" "${series}")
    _mirrowen_check_every_patch_listed ("${patch_dir}")

    set (copy_dir "${CMAKE_BINARY_DIR}/clap-mended")
    _mirrowen_apply_series (${plugin_target} "${series}" "${unpacked_root}" clap-juce-extensions "${copy_dir}.staging")
    _mirrowen_keep_staged_copy ("${copy_dir}.staging" "${copy_dir}")
    message (STATUS "CLAP wrapper: the ${patch_count} fixes of patches/clap/clap-juce-extensions.series "
                    "applied in ${copy_dir}")

    add_subdirectory ("${copy_dir}/clap-juce-extensions" "${CMAKE_BINARY_DIR}/clap-juce-extensions" EXCLUDE_FROM_ALL)
    clap_juce_extensions_plugin (TARGET ${plugin_target} ${ARGN})

    # The CLAP headers of the mended copy, for hosts in tests that speak to
    # the module through them alone.
    set (MIRROWEN_CLAP_INCLUDE_DIR "${copy_dir}/clap-juce-extensions/clap-libs/clap/include" PARENT_SCOPE)
endfunction()
