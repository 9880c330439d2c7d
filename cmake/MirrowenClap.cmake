# The CLAP module comes from clap-juce-extensions, a wrapper around the same
# AudioProcessor that no package carries. The build unpacks the archive in
# third_party/ that the fixes in patches/clap/ were written for (commit
# 51a9359, with CLAP 1.2.7 and clap-helpers a61bcdf0) and mends it there with
# those fixes, as JUCE is mended.

# Adds <plugin>_CLAP, built by the mended wrapper. The remaining arguments go
# to clap_juce_extensions_plugin.
function (mirrowen_add_clap plugin_target)
    mirrowen_unpack_third_party (wrapper_dir clap-juce-extensions-51a9359.tar.xz
        d47b8ff811dc1fcac5f24ecc5a94ecac60626fc9bc6d6c57179167b290ed2ba0
        SERIES "${PROJECT_SOURCE_DIR}/patches/clap/clap-juce-extensions.series")

    add_subdirectory ("${wrapper_dir}" "${CMAKE_BINARY_DIR}/clap-juce-extensions" EXCLUDE_FROM_ALL)
    clap_juce_extensions_plugin (TARGET ${plugin_target} ${ARGN})

    # The CLAP headers of the mended copy, for hosts in tests that speak to
    # the module through them alone.
    set (MIRROWEN_CLAP_INCLUDE_DIR "${wrapper_dir}/clap-libs/clap/include" PARENT_SCOPE)
    mirrowen_third_party_headers ("${wrapper_dir}/clap-libs/clap/include")
    file (GLOB wrapper_sources "${wrapper_dir}/src/wrapper/*.cpp")
    set (MIRROWEN_CLAP_WRAPPER_SOURCES "${wrapper_sources}" PARENT_SCOPE)
endfunction()
