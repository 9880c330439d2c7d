# The modules ship JUCE's VST3 and LV2 clients, and those clients have faults
# a host can trigger. mirrowen_mend_juce_clients (<plugin>) has <plugin>_VST3
# and <plugin>_LV2 compile a mended copy of the clients from the build tree
# instead. The same machinery mends the CLAP wrapper (MirrowenClap.cmake).
#
# The fixes are one patch file each in patches/juce/, and patches/juce/
# <JUCE version>.series lists the ones that version takes, in order. The
# client module, and any file of another module that a fix touches, are
# copied to juce-mended/<version>/ in the build tree and patched there; that
# copy comes first on the modules' include path and its sources replace
# JUCE's. Anything that would let a module ship an unmended client stops
# the configure step: a version with no series, a listed patch that is
# missing or no longer applies, a patch in no series, or client sources that
# were not redirected to the copy. The build scripts build with tests off, so
# this check cannot wait for a test.

# The lines of a series: "<patch> [<file it mends>]", with # comments.
function (_mirrowen_read_series series out_patches out_files)
    file (STRINGS "${series}" lines)
    set (patches "")
    set (files "")

    foreach (line IN LISTS lines)
        string (REGEX REPLACE "#.*" "" line "${line}")
        string (STRIP "${line}" line)

        if (line STREQUAL "")
            continue()
        endif()

        string (REGEX REPLACE "[ \t]+" ";" words "${line}")
        list (GET words 0 patch)
        list (LENGTH words count)
        set (file "-")

        if (count EQUAL 2)
            list (GET words 1 file)
        elseif (count GREATER 2)
            message (FATAL_ERROR "${series}: \"${line}\" is not \"<patch> [<file it mends>]\"")
        endif()

        list (APPEND patches "${patch}")
        list (APPEND files "${file}")
    endforeach()

    set (${out_patches} "${patches}" PARENT_SCOPE)
    set (${out_files} "${files}" PARENT_SCOPE)
endfunction()

# A patch in the folder that no series lists is a fix some version misses.
function (_mirrowen_check_every_patch_listed patch_dir)
    file (GLOB all_series "${patch_dir}/*.series")
    file (GLOB all_patches RELATIVE "${patch_dir}" "${patch_dir}/*.patch")
    set (listed "")

    foreach (series IN LISTS all_series)
        _mirrowen_read_series ("${series}" patches files)
        list (APPEND listed ${patches})
    endforeach()

    foreach (patch IN LISTS all_patches)
        if (NOT patch IN_LIST listed)
            message (FATAL_ERROR "${patch_dir}/${patch} is listed in no series: add it to the series of "
                                 "each JUCE version it mends, or remove it.")
        endif()
    endforeach()
endfunction()

# A fresh copy of a file under source_root, with LF line endings so that the
# patches can be plain text.
function (_mirrowen_copy_source_file source_root relative_path destination patch)
    if (NOT EXISTS "${source_root}/${relative_path}")
        message (FATAL_ERROR "${patch} mends ${relative_path}, which ${source_root} does not have.")
    endif()

    set_property (DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                  "${source_root}/${relative_path}")
    file (READ "${source_root}/${relative_path}" content)
    string (REPLACE "\r\n" "\n" content "${content}")
    file (WRITE "${destination}/${relative_path}" "${content}")
endfunction()

# A fix marked "Refused-with: MIDI input" is only sound for a plug-in that
# takes no MIDI.
function (_mirrowen_check_patch_fits plugin_target patch)
    file (STRINGS "${patch}" refusals REGEX "^Refused-with: ")

    if ("Refused-with: MIDI input" IN_LIST refusals)
        get_target_property (needs_midi ${plugin_target} JUCE_NEEDS_MIDI_INPUT)
        get_target_property (midi_effect ${plugin_target} JUCE_IS_MIDI_EFFECT)

        if (needs_midi OR midi_effect)
            message (FATAL_ERROR "${patch} is not sound for ${plugin_target}, which takes MIDI input: "
                                 "see the reason at the top of the patch.")
        endif()
    endif()
endfunction()

# Copies folder of source_root to staging_dir and applies the series there.
function (_mirrowen_apply_series plugin_target series source_root folder staging_dir)
    get_filename_component (patch_dir "${series}" DIRECTORY)
    _mirrowen_read_series ("${series}" patches files)
    find_program (MIRROWEN_PATCH patch REQUIRED)

    file (REMOVE_RECURSE "${staging_dir}")
    file (COPY "${source_root}/${folder}" DESTINATION "${staging_dir}")
    set (copied "")

    foreach (patch_name file IN ZIP_LISTS patches files)
        set (patch "${patch_dir}/${patch_name}")

        if (NOT EXISTS "${patch}")
            message (FATAL_ERROR "${series} lists ${patch_name}, which is not in ${patch_dir}.")
        endif()

        set_property (DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch}")
        _mirrowen_check_patch_fits (${plugin_target} "${patch}")

        if (file STREQUAL "-")
            file (STRINGS "${patch}" targets REGEX "^\\+\\+\\+ b/")
            list (TRANSFORM targets REPLACE "^\\+\\+\\+ b/([^\t]+).*" "\\1")
            set (file_argument "")
        else()
            set (targets "${file}")
            set (file_argument "${file}")
        endif()

        foreach (target IN LISTS targets)
            if (NOT target IN_LIST copied)
                _mirrowen_copy_source_file ("${source_root}" "${target}" "${staging_dir}" "${patch}")
                list (APPEND copied "${target}")
            endif()
        endforeach()

        execute_process (
            COMMAND "${MIRROWEN_PATCH}" --batch --forward --fuzz=0 --no-backup-if-mismatch
                    -p1 -d "${staging_dir}" ${file_argument} -i "${patch}"
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)

        if (NOT result EQUAL 0)
            message (FATAL_ERROR "${patch} (listed in ${series}) does not apply to "
                                 "${source_root}:\n${output}")
        endif()
    endforeach()

    list (LENGTH patches count)
    set (patch_count ${count} PARENT_SCOPE)
endfunction()

# True when the two folders hold the same files with the same bytes.
function (_mirrowen_same_tree a b out_var)
    file (GLOB_RECURSE files_a RELATIVE "${a}" "${a}/*")
    file (GLOB_RECURSE files_b RELATIVE "${b}" "${b}/*")
    list (SORT files_a)
    list (SORT files_b)
    set (${out_var} FALSE PARENT_SCOPE)

    if (NOT files_a STREQUAL files_b)
        return()
    endif()

    foreach (file IN LISTS files_a)
        file (SHA256 "${a}/${file}" hash_a)
        file (SHA256 "${b}/${file}" hash_b)

        if (NOT hash_a STREQUAL hash_b)
            return()
        endif()
    endforeach()

    set (${out_var} TRUE PARENT_SCOPE)
endfunction()

# Every source of a format's client must now come from the copy.
function (_mirrowen_redirect_client_sources format copy_dir)
    set (original_dir "${JUCE_MODULES_DIR}/juce_audio_plugin_client/")
    get_target_property (sources juce_audio_plugin_client_${format} INTERFACE_SOURCES)
    string (REPLACE "${original_dir}" "${copy_dir}/juce_audio_plugin_client/" sources "${sources}")
    set (redirected 0)

    foreach (source IN LISTS sources)
        string (FIND "${source}" "${copy_dir}/" position)

        if (position EQUAL 0)
            math (EXPR redirected "${redirected} + 1")
        elseif (source MATCHES "juce_audio_plugin_client")
            message (FATAL_ERROR "The ${format} client would still compile ${source} from JUCE instead of the "
                                 "mended copy in ${copy_dir}.")
        endif()
    endforeach()

    if (redirected EQUAL 0)
        message (FATAL_ERROR "None of the ${format} client's sources (${sources}) lies in "
                             "${original_dir}, so none could be redirected to the mended copy.")
    endif()

    set_target_properties (juce_audio_plugin_client_${format} PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()

# The kept copy is replaced only when the staged one differs, so that an
# unchanged configure does not recompile the client.
function (_mirrowen_keep_staged_copy staging_dir copy_dir)
    _mirrowen_same_tree ("${staging_dir}" "${copy_dir}" unchanged)

    if (unchanged)
        file (REMOVE_RECURSE "${staging_dir}")
    else()
        file (REMOVE_RECURSE "${copy_dir}")
        file (RENAME "${staging_dir}" "${copy_dir}")
    endif()
endfunction()

# Every JUCE client the plug-in is built in (VST3, and LV2 where it is built)
# compiles the mended copy.
function (mirrowen_mend_juce_clients plugin_target)
    set (version "${MIRROWEN_JUCE_VERSION}")
    set (patch_dir "${PROJECT_SOURCE_DIR}/patches/juce")
    set (series "${patch_dir}/${version}.series")

    set_property (DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_dir}")

    if (NOT EXISTS "${series}")
        message (FATAL_ERROR "The plug-in clients of JUCE ${version} (${JUCE_MODULES_DIR}) have no series of "
                             "fixes, patches/juce/${version}.series. Write one from the series of a JUCE "
                             "version next to it, or build against a JUCE that has one.")
    endif()

    set_property (DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${series}")
    _mirrowen_check_every_patch_listed ("${patch_dir}")

    set (copy_dir "${CMAKE_BINARY_DIR}/juce-mended/${version}")
    _mirrowen_apply_series (${plugin_target} "${series}" "${JUCE_MODULES_DIR}" juce_audio_plugin_client
                            "${copy_dir}.staging")
    _mirrowen_keep_staged_copy ("${copy_dir}.staging" "${copy_dir}")

    message (STATUS "Plug-in clients of JUCE ${version}: the ${patch_count} fixes of "
                    "patches/juce/${version}.series applied in ${copy_dir}")

    foreach (format IN ITEMS VST3 LV2)
        if (TARGET ${plugin_target}_${format})
            target_include_directories (${plugin_target}_${format} BEFORE PRIVATE "${copy_dir}")
            _mirrowen_redirect_client_sources (${format} "${copy_dir}")
        endif()
    endforeach()
endfunction()
