# Keeps every multiply and add of the signal path a separately rounded
# operation, whatever architecture flags a build adds.
function (mirrowen_exact_floating_point target)
    if (CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options (${target} PRIVATE -ffp-contract=off)
    elseif (MSVC)
        target_compile_options (${target} PRIVATE /fp:precise)
    endif()
endfunction()
