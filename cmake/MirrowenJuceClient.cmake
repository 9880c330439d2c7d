# The module ships JUCE's VST3 client, and that client has faults a host can
# trigger. mirrowen_mend_vst3_client (<plugin>) has <plugin>_VST3 compile a
# copy of the client from the build tree instead, with the patches in
# patches/juce-<JUCE version>/ applied in name order. Files of other modules
# that a patch touches are copied beside it, and the copy comes first on the
# module's include path. A JUCE with no patch set, or a patch that no longer
# applies, stops the configure step: the module would ship the faults again.

function (_mirrowen_juce_version out_var)
    file (STRINGS "${JUCE_MODULES_DIR}/juce_core/juce_core.h" line REGEX "^ *version: *[0-9.]+" LIMIT_COUNT 1)
    string (REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" version "${line}")
    set (${out_var} "${version}" PARENT_SCOPE)
endfunction()

# A fresh copy of a JUCE file in the build tree, with LF line endings so that
# the patches can be plain text.
function (_mirrowen_copy_juce_file relative_path destination)
    file (READ "${JUCE_MODULES_DIR}/${relative_path}" content)
    string (REPLACE "\r\n" "\n" content "${content}")
    file (WRITE "${destination}/${relative_path}" "${content}")
endfunction()

function (mirrowen_mend_vst3_client plugin_target)
    _mirrowen_juce_version (version)
    set (patch_dir "${PROJECT_SOURCE_DIR}/patches/juce-${version}")

    if (NOT IS_DIRECTORY "${patch_dir}")
        message (FATAL_ERROR "The VST3 client of JUCE ${version} (${JUCE_MODULES_DIR}) has no patches in "
                             "patches/juce-${version}/. Port those of a JUCE version next to it, or "
                             "build against a JUCE that has them.")
    endif()

    find_program (MIRROWEN_PATCH patch REQUIRED)
    set (staging_dir "${CMAKE_BINARY_DIR}/juce-client-staging")
    file (REMOVE_RECURSE "${staging_dir}")
    file (COPY "${JUCE_MODULES_DIR}/juce_audio_plugin_client" DESTINATION "${staging_dir}")

    file (GLOB patches "${patch_dir}/*.patch")
    list (SORT patches)
    set_property (DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})

    set (copied "")

    foreach (patch IN LISTS patches)
        file (STRINGS "${patch}" targets REGEX "^\\+\\+\\+ b/")

        foreach (target IN LISTS targets)
            string (REGEX REPLACE "^\\+\\+\\+ b/([^\t]+).*" "\\1" target "${target}")

            if (NOT target IN_LIST copied)
                _mirrowen_copy_juce_file ("${target}" "${staging_dir}")
                list (APPEND copied "${target}")
            endif()
        endforeach()

        execute_process (
            COMMAND "${MIRROWEN_PATCH}" --batch --forward --fuzz=0 --no-backup-if-mismatch
                    -p1 -d "${staging_dir}" -i "${patch}"
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)

        if (NOT result EQUAL 0)
            message (FATAL_ERROR "${patch} no longer applies to the JUCE in ${JUCE_MODULES_DIR}:\n${output}")
        endif()
    endforeach()

    # Only files whose text changed are rewritten, so a new configure does
    # not recompile the client.
    set (copy_dir "${CMAKE_BINARY_DIR}/juce-client")
    file (GLOB_RECURSE staged RELATIVE "${staging_dir}" "${staging_dir}/*")

    foreach (file IN LISTS staged)
        configure_file ("${staging_dir}/${file}" "${copy_dir}/${file}" COPYONLY)
    endforeach()

    list (LENGTH patches count)
    message (STATUS "VST3 client of JUCE ${version}: ${count} patches applied in ${copy_dir}")

    target_include_directories (${plugin_target}_VST3 BEFORE PRIVATE "${copy_dir}")

    get_target_property (sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    string (REPLACE "${JUCE_MODULES_DIR}/juce_audio_plugin_client/" "${copy_dir}/juce_audio_plugin_client/"
            sources "${sources}")
    set_target_properties (juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()
