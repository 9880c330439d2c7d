#!/usr/bin/env bash
# Sets up, builds everything and runs the whole test suite: the plain
# Release build and the plug-in world's checkers on its bundles (Steinberg's
# VST3 validator, pluginval headless and with its editor tests; lv2_validate
# on the LV2 bundle), then the same suite under AddressSanitizer and UBSan,
# the concurrency tests under ThreadSanitizer, and a repeatable minute or so
# of fuzzing the state restore, in the plug-in and through the built VST3
# and LV2 modules.
# MIRROWEN_QUICK=1 runs the plain suite only.
#
# MIRROWEN_JUCE8, a JUCE 8 source checkout or an archive of one, adds a
# stage that builds everything against it, runs the plain suite there and
# checks its bundle. MIRROWEN_WINDOWS_JUCE, a JUCE 7 checkout or archive,
# adds one that cross-builds the Windows module, runs its tests under Wine
# and checks it with the Windows validator, and gives the last stage, which
# makes the release packages and checks them (scripts/test-package.sh), its
# Windows side. Without them, or without the
# checkers in ../shared/tools, those stages say why they skipped; under
# CI=true they fail instead.
set -euo pipefail
source "$(dirname "$0")/common.sh"

stage() {
    echo "==== $1 stage: started $(date -u +%H:%M:%S)"
}

stage "Plain"
"$root/scripts/setup.sh"
configure -DMIRROWEN_BUILD_TESTS=ON
cmake --build "$build_dir" -j "$jobs"
run_tests

stage "Checkers"
"$root/scripts/check-plugin.sh" "$build_dir/Mirrowen_artefacts/Release/VST3/Mirrowen.vst3"
"$root/scripts/check-plugin.sh" "$build_dir/Mirrowen_artefacts/Release/LV2/Mirrowen.lv2"

if [[ "${MIRROWEN_QUICK:-0}" != 1 ]]; then
    stage "Sanitizers"
    "$root/scripts/sanitize.sh" address
    "$root/scripts/sanitize.sh" thread
    stage "Fuzz"
    # Repeatable, so that a run that once passed passes again; the kept
    # reproducers replay first either way.
    MIRROWEN_FUZZ_SEED="${MIRROWEN_FUZZ_SEED:-20261214}" \
    MIRROWEN_FUZZ_RUNS="${MIRROWEN_FUZZ_RUNS:-25000}" \
    MIRROWEN_MODULE_FUZZ_RUNS="${MIRROWEN_MODULE_FUZZ_RUNS:-2500}" \
    MIRROWEN_CLAP_FUZZ_RUNS="${MIRROWEN_CLAP_FUZZ_RUNS:-2500}" \
    MIRROWEN_LV2_FUZZ_RUNS="${MIRROWEN_LV2_FUZZ_RUNS:-2500}" \
        "$root/scripts/fuzz.sh"
fi

if [[ -n "${MIRROWEN_JUCE8:-}" ]]; then
    stage "JUCE 8"
    "$root/scripts/test-juce.sh" "$MIRROWEN_JUCE8"
else
    require_or_skip "JUCE 8" "MIRROWEN_JUCE8 names no JUCE 8 source"
fi

if [[ -n "${MIRROWEN_WINDOWS_JUCE:-}" ]]; then
    stage "Windows"
    "$root/scripts/test-windows.sh" "$MIRROWEN_WINDOWS_JUCE"
else
    require_or_skip "Windows" "MIRROWEN_WINDOWS_JUCE names no JUCE 7 source for the cross-build"
fi

if [[ "${MIRROWEN_QUICK:-0}" != 1 ]]; then
    stage "Package"
    "$root/scripts/test-package.sh" ${MIRROWEN_WINDOWS_JUCE:+"$MIRROWEN_WINDOWS_JUCE"}
fi

echo "==== All stages passed $(date -u +%H:%M:%S)"
