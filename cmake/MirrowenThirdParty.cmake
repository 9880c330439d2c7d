# The upstream sources the build needs live in third_party/ as the archives
# they were published as, never unpacked in the checkout (third_party/
# README.md says what each is). mirrowen_unpack_third_party (<out_dir>
# <archive> <sha256>) checks the archive against the SHA-256 the build was
# written for, unpacks it once into third_party/ in the build tree, and sets
# <out_dir> to its one top folder there. Unpacking again only happens when
# the archive changes.

function (mirrowen_unpack_third_party out_dir archive expected_sha256)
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

    string (REGEX REPLACE "\\.tar\\..*$" "" name "${archive}")
    set (unpacked "${CMAKE_BINARY_DIR}/third_party/${name}")
    set (stamp "${unpacked}/.sha256")

    if (EXISTS "${stamp}")
        file (READ "${stamp}" unpacked_sha256)
    endif()

    # Unpacked beside the final folder and moved into place, so that an
    # interrupted configure never leaves half a tree that looks whole.
    if (NOT "${unpacked_sha256}" STREQUAL sha256)
        file (REMOVE_RECURSE "${unpacked}" "${unpacked}.partial")
        file (ARCHIVE_EXTRACT INPUT "${path}" DESTINATION "${unpacked}.partial")
        file (WRITE "${unpacked}.partial/.sha256" "${sha256}")
        file (RENAME "${unpacked}.partial" "${unpacked}")
    endif()

    file (GLOB top_folders LIST_DIRECTORIES TRUE "${unpacked}/*")
    list (FILTER top_folders EXCLUDE REGEX "/\\.sha256$")
    list (LENGTH top_folders count)

    if (NOT count EQUAL 1)
        message (FATAL_ERROR "third_party/${archive} should hold one top folder, not: ${top_folders}")
    endif()

    set (${out_dir} "${top_folders}" PARENT_SCOPE)
endfunction()
