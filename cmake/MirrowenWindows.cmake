# What the Windows build needs beyond the shared description. Included before
# JUCE, so that the flags below reach every target, JUCE's own included.
if (MINGW)
    # GCC for Win64 cannot align the stack to 32 bytes, yet it spills AVX
    # values there with aligned moves: the AVX2 fold would crash on a spill.
    # The assembler turns those moves into unaligned ones.
    add_compile_options (-Wa,-muse-unaligned-vector-move)

    # The C++ runtime, libgcc and winpthread go into each binary, so the
    # module and the test programs need no DLL that Windows does not have.
    add_link_options (-static)

    # No link time in the PE header: the same source gives the same module.
    add_link_options (LINKER:--no-insert-timestamp)
endif()

# mirrowen_windows_module (<plugin> <format>) gives the plug-in's Windows
# module of that format its own version resource and application manifest,
# in place of the resource file JUCE generates for the VST3 (which leaves the
# numeric product version at 0.0.0.0 and embeds no manifest); the CLAP
# wrapper gives its module none at all.
function (mirrowen_windows_module plugin_target format)
    if (NOT WIN32)
        return()
    endif()

    set (module ${plugin_target}_${format})

    if (TARGET ${plugin_target}_rc_lib)
        get_target_property (libraries ${module} LINK_LIBRARIES)
        list (REMOVE_ITEM libraries ${plugin_target}_rc_lib)
        set_target_properties (${module} PROPERTIES LINK_LIBRARIES "${libraries}")
        set_target_properties (${plugin_target}_rc_lib PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()

    # The texts come from the plug-in's identity in juce_add_plugin.
    get_target_property (MIRROWEN_COMPANY ${plugin_target} JUCE_COMPANY_NAME)
    get_target_property (MIRROWEN_PRODUCT ${plugin_target} JUCE_PRODUCT_NAME)
    get_target_property (MIRROWEN_VERSION ${plugin_target} JUCE_VERSION)
    string (REPLACE "." "," MIRROWEN_VERSION_NUMBERS "${MIRROWEN_VERSION}.0")
    set (MIRROWEN_MANIFEST "${PROJECT_SOURCE_DIR}/windows/Mirrowen.manifest")

    set (resource_file "${CMAKE_CURRENT_BINARY_DIR}/${module}.rc")
    configure_file ("${PROJECT_SOURCE_DIR}/windows/Mirrowen.rc.in" "${resource_file}" @ONLY)
    target_sources (${module} PRIVATE "${resource_file}")
    set_property (SOURCE "${resource_file}" APPEND PROPERTY OBJECT_DEPENDS "${MIRROWEN_MANIFEST}")

    if (MINGW)
        # Only the format's entry points leave the module, not the pthread
        # functions of the static winpthread.
        target_link_options (${module} PRIVATE "LINKER:--exclude-libs,ALL")
    elseif (MSVC)
        # The manifest is the resource file's; the linker would add another.
        target_link_options (${module} PRIVATE /MANIFEST:NO)
    endif()
endfunction()
