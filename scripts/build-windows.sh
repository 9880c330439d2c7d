#!/usr/bin/env bash
# Cross-builds the Release Mirrowen.vst3 and Mirrowen.clap for 64-bit
# Windows on this Linux machine, with MinGW-w64 and JUCE 7 (JUCE 8 refuses
# MinGW):
#   build-windows.sh JUCE      a JUCE 7 source checkout, or an archive of one
# The modules are left in build-windows/Mirrowen_artefacts/Release, as
# VST3\Mirrowen.vst3 and CLAP\Mirrowen.clap; scripts/package.sh makes the
# installer and the zip that users get.
set -euo pipefail
source "$(dirname "$0")/common.sh"

if (( $# != 1 )); then
    echo "usage: build-windows.sh JUCE7-CHECKOUT-OR-ARCHIVE" >&2
    exit 2
fi

"$root/scripts/setup.sh" windows
build_dir="$windows_build_dir"
juce="$(juce_source "$1" "$build_dir/juce")"
configure_windows "$juce" -DMIRROWEN_BUILD_TESTS=OFF
cmake --build "$build_dir" --target Mirrowen_VST3 Mirrowen_CLAP -j "$jobs"

echo "Built in $build_dir/Mirrowen_artefacts/Release:"
(cd "$build_dir/Mirrowen_artefacts/Release" && find VST3 CLAP -type f)
