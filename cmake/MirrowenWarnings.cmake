# The build log shows the plug-in's own warnings only. JUCE, the SDKs it
# carries and the CLAP wrapper are third-party code: their headers are found
# as system headers by every target (GCC and clang then take a folder given
# both ways as a system one), and the sources JUCE has each target compile
# itself compile with warnings off. The plug-in's own files build with
# -Wall -Wextra, and with JUCE's recommended warnings where they link JUCE.

# Call before the targets that include them are made.
function (mirrowen_third_party_headers folder)
    include_directories (SYSTEM "${folder}")
endfunction()

if (NOT MSVC)
    add_compile_options (-Wall -Wextra)
endif()

function (_mirrowen_directories_under directory out_var)
    get_property (children DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    set (all "${directory}")

    foreach (child IN LISTS children)
        _mirrowen_directories_under ("${child}" below)
        list (APPEND all ${below})
    endforeach()

    set (${out_var} "${all}" PARENT_SCOPE)
endfunction()

# Call once every target exists: the given third-party sources compile
# without warnings in every folder's targets, and so do the given
# third-party targets.
function (mirrowen_quiet_third_party)
    cmake_parse_arguments (PARSE_ARGV 0 arg "" "" "SOURCES;TARGETS")
    _mirrowen_directories_under ("${PROJECT_SOURCE_DIR}" directories)
    # GCC still notes, warnings off, where JUCE's largest files outgrow its
    # column tracking for -Wmisleading-indentation.
    set (no_warnings $<IF:$<CXX_COMPILER_ID:MSVC>,/w,-w> $<$<NOT:$<CXX_COMPILER_ID:MSVC>>:-Wno-misleading-indentation>)
    set_source_files_properties (${arg_SOURCES} DIRECTORY ${directories} PROPERTIES COMPILE_OPTIONS "${no_warnings}")

    foreach (target IN LISTS arg_TARGETS)
        if (TARGET ${target})
            target_compile_options (${target} PRIVATE "${no_warnings}")
        endif()
    endforeach()
endfunction()
