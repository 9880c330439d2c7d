# The upstream sources the build needs live in third_party/ as the archives
# they were published as, never unpacked in the checkout (third_party/
# README.md says what each is), and the fixes the build makes to them live in
# patches/<name>/, one file per fix, with a series per version listing the
# fixes that version takes, in order.
#
# mirrowen_unpack_third_party (<out_dir> <archive> <sha256> SERIES <series>
#                              [PATCH_ROOT <folder in the archive>])
# checks the archive against the SHA-256 the build was written for, unpacks
# it into third_party/ in the build tree, applies the series there (patch
# paths start at PATCH_ROOT, else at the archive's top folder) and sets
# <out_dir> to that top folder. The tree is made again only when the archive,
# the series or a patch changes. Anything that would leave a fix out stops
# the configure step: a listed patch that is missing or no longer applies, or
# a patch file in the folder that no series lists.
#
# mirrowen_patch_third_party_copy (<out_dir> <source folder> <name> SERIES ...)
# does the same for a checkout given in place of an archive, on a copy.

# The patches a series lists, in order, skipping # comments.
function (_mirrowen_read_series series out_patches)
    file (STRINGS "${series}" lines)
    set (patches "")

    foreach (line IN LISTS lines)
        string (REGEX REPLACE "#.*" "" line "${line}")
        string (STRIP "${line}" line)

        if (line MATCHES "[ \t]")
            message (FATAL_ERROR "${series}: \"${line}\" is not a patch's file name")
        elseif (NOT line STREQUAL "")
            list (APPEND patches "${line}")
        endif()
    endforeach()

    set (${out_patches} "${patches}" PARENT_SCOPE)
endfunction()

# A patch in the folder that no series lists is a fix some version misses.
function (_mirrowen_check_every_patch_listed patch_dir)
    file (GLOB all_series "${patch_dir}/*.series")
    file (GLOB all_patches RELATIVE "${patch_dir}" "${patch_dir}/*.patch")
    set (listed "")

    foreach (series IN LISTS all_series)
        _mirrowen_read_series ("${series}" patches)
        list (APPEND listed ${patches})
    endforeach()

    foreach (patch IN LISTS all_patches)
        if (NOT patch IN_LIST listed)
            message (FATAL_ERROR "${patch_dir}/${patch} is listed in no series: add it to the series of "
                                 "each version it mends, or remove it.")
        endif()
    endforeach()
endfunction()

# What the patched tree is made from: the source's identity, the series and
# every patch it lists. A change to any of them makes the tree again.
function (_mirrowen_series_fingerprint source_identity series out_var)
    get_filename_component (patch_dir "${series}" DIRECTORY)
    _mirrowen_read_series ("${series}" patches)
    file (SHA256 "${series}" fingerprint)
    string (PREPEND fingerprint "${source_identity}\n")
    set_property (DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_dir}" "${series}")

    foreach (patch IN LISTS patches)
        if (NOT EXISTS "${patch_dir}/${patch}")
            message (FATAL_ERROR "${series} lists ${patch}, which is not in ${patch_dir}.")
        endif()

        set_property (DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_dir}/${patch}")
        file (SHA256 "${patch_dir}/${patch}" hash)
        string (APPEND fingerprint "${patch} ${hash}\n")
    endforeach()

    set (${out_var} "${fingerprint}" PARENT_SCOPE)
endfunction()

# Applies the series to the tree under root, each file it touches first
# given LF line endings so that the patches can be plain text.
function (_mirrowen_apply_series series root)
    get_filename_component (patch_dir "${series}" DIRECTORY)
    _mirrowen_read_series ("${series}" patches)
    find_program (MIRROWEN_PATCH patch REQUIRED)

    foreach (patch IN LISTS patches)
        file (STRINGS "${patch_dir}/${patch}" targets REGEX "^\\+\\+\\+ b/")
        list (TRANSFORM targets REPLACE "^\\+\\+\\+ b/([^\t]+).*" "\\1")

        foreach (target IN LISTS targets)
            if (EXISTS "${root}/${target}")
                file (READ "${root}/${target}" content)
                string (REPLACE "\r\n" "\n" content "${content}")
                file (WRITE "${root}/${target}" "${content}")
            endif()
        endforeach()

        execute_process (
            COMMAND "${MIRROWEN_PATCH}" --batch --forward --fuzz=0 --no-backup-if-mismatch
                    -p1 -d "${root}" -i "${patch_dir}/${patch}"
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)

        if (NOT result EQUAL 0)
            message (FATAL_ERROR "${patch_dir}/${patch} (listed in ${series}) does not apply to "
                                 "${root}:\n${output}")
        endif()
    endforeach()

    list (LENGTH patches count)
    set (patch_count ${count} PARENT_SCOPE)
endfunction()

# Makes <unpacked> from <fill_command...>, then patches it, unless its stamp
# says it was made from the same fingerprint. The tree is made beside its
# final place and moved there, so that an interrupted configure never leaves
# half a tree that looks whole.
function (_mirrowen_make_patched_tree unpacked fingerprint series patch_root)
    set (stamp "${unpacked}/.mirrowen-stamp")

    if (EXISTS "${stamp}")
        file (READ "${stamp}" made_from)

        if (made_from STREQUAL fingerprint)
            return()
        endif()
    endif()

    cmake_parse_arguments (PARSE_ARGV 4 fill "" "" "ARCHIVE;COPY")
    set (partial "${unpacked}.partial")
    file (REMOVE_RECURSE "${unpacked}" "${partial}")

    if (fill_ARCHIVE)
        file (ARCHIVE_EXTRACT INPUT "${fill_ARCHIVE}" DESTINATION "${partial}")
    else()
        list (GET fill_COPY 0 source)
        list (SUBLIST fill_COPY 1 -1 parts)
        get_filename_component (source_name "${source}" NAME)

        foreach (part IN LISTS parts)
            get_filename_component (destination "${partial}/${source_name}/${part}" DIRECTORY)
            file (COPY "${source}/${part}" DESTINATION "${destination}")
        endforeach()
    endif()

    file (GLOB top_folders LIST_DIRECTORIES TRUE "${partial}/*")
    list (LENGTH top_folders count)

    if (NOT count EQUAL 1)
        message (FATAL_ERROR "${fill_ARCHIVE}${source} should hold one top folder, not: ${top_folders}")
    endif()

    get_filename_component (top "${top_folders}" NAME)
    _mirrowen_apply_series ("${series}" "${partial}/${top}/${patch_root}")
    file (WRITE "${partial}/.mirrowen-stamp" "${fingerprint}")
    file (RENAME "${partial}" "${unpacked}")

    file (RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${series}")
    message (STATUS "${shown}: ${patch_count} fixes applied in ${unpacked}/${top}/${patch_root}")
endfunction()

function (_mirrowen_top_folder unpacked out_dir)
    file (GLOB top_folders LIST_DIRECTORIES TRUE "${unpacked}/*")
    list (FILTER top_folders EXCLUDE REGEX "/\\.mirrowen-stamp$")
    set (${out_dir} "${top_folders}" PARENT_SCOPE)
endfunction()

function (mirrowen_unpack_third_party out_dir archive expected_sha256)
    cmake_parse_arguments (PARSE_ARGV 3 arg "" "SERIES;PATCH_ROOT" "")
    set (path "${PROJECT_SOURCE_DIR}/third_party/${archive}")

    if (NOT EXISTS "${path}")
        message (FATAL_ERROR "third_party/${archive} is missing from the checkout; it is part of the "
                             "project's source (git checkout -- third_party).")
    endif()

    file (SHA256 "${path}" sha256)

    if (NOT sha256 STREQUAL expected_sha256)
        message (FATAL_ERROR "third_party/${archive} is not the archive the build was written for: "
                             "its SHA-256 is ${sha256}, expected ${expected_sha256}.")
    endif()

    set_property (DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    get_filename_component (patch_dir "${arg_SERIES}" DIRECTORY)
    _mirrowen_check_every_patch_listed ("${patch_dir}")
    _mirrowen_series_fingerprint ("${archive} ${sha256}" "${arg_SERIES}" fingerprint)

    string (REGEX REPLACE "\\.tar\\..*$" "" name "${archive}")
    set (unpacked "${CMAKE_BINARY_DIR}/third_party/${name}")
    _mirrowen_make_patched_tree ("${unpacked}" "${fingerprint}" "${arg_SERIES}" "${arg_PATCH_ROOT}" ARCHIVE "${path}")
    _mirrowen_top_folder ("${unpacked}" top)
    set (${out_dir} "${top}" PARENT_SCOPE)
endfunction()

# A checkout changes under the build's feet, so its copy is made again at
# every configure.
function (mirrowen_patch_third_party_copy out_dir source name)
    cmake_parse_arguments (PARSE_ARGV 3 arg "" "SERIES;PATCH_ROOT" "PARTS")
    get_filename_component (patch_dir "${arg_SERIES}" DIRECTORY)
    _mirrowen_check_every_patch_listed ("${patch_dir}")
    string (RANDOM LENGTH 16 never_the_same)
    set (unpacked "${CMAKE_BINARY_DIR}/third_party/${name}")
    _mirrowen_make_patched_tree ("${unpacked}" "${never_the_same}" "${arg_SERIES}" "${arg_PATCH_ROOT}"
                                 COPY "${source}" ${arg_PARTS})
    _mirrowen_top_folder ("${unpacked}" top)
    set (${out_dir} "${top}" PARENT_SCOPE)
endfunction()
