#!/usr/bin/env bash
# Sets up, builds everything and runs the whole test suite: the plain
# Release build, then the same suite under AddressSanitizer and UBSan, the
# concurrency test under ThreadSanitizer, and a repeatable minute or so of
# fuzzing the state restore, in the plug-in and through the built module.
# MIRROWEN_QUICK=1 runs the plain suite only.
#
# MIRROWEN_JUCE8, a JUCE 8 source checkout or an archive of one, adds a
# stage that builds everything against it and runs the plain suite there.
# MIRROWEN_WINDOWS_JUCE, a JUCE 7 checkout or archive, adds one that
# cross-builds the Windows module and runs its tests under Wine.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh"
configure -DMIRROWEN_BUILD_TESTS=ON
cmake --build "$build_dir" -j "$jobs"
run_tests

if [[ "${MIRROWEN_QUICK:-0}" != 1 ]]; then
    "$root/scripts/sanitize.sh" address
    "$root/scripts/sanitize.sh" thread
    # Repeatable, so that a run that once passed passes again; the kept
    # reproducers replay first either way.
    MIRROWEN_FUZZ_SEED="${MIRROWEN_FUZZ_SEED:-20261214}" \
    MIRROWEN_FUZZ_RUNS="${MIRROWEN_FUZZ_RUNS:-25000}" \
    MIRROWEN_MODULE_FUZZ_RUNS="${MIRROWEN_MODULE_FUZZ_RUNS:-2500}" \
        "$root/scripts/fuzz.sh"
fi

if [[ -n "${MIRROWEN_JUCE8:-}" ]]; then
    "$root/scripts/test-juce.sh" "$MIRROWEN_JUCE8"
else
    echo "JUCE 8 stage: skipped, as MIRROWEN_JUCE8 names no JUCE 8 source"
fi

if [[ -n "${MIRROWEN_WINDOWS_JUCE:-}" ]]; then
    "$root/scripts/test-windows.sh" "$MIRROWEN_WINDOWS_JUCE"
else
    echo "Windows stage: skipped, as MIRROWEN_WINDOWS_JUCE names no JUCE 7 source for the cross-build"
fi
