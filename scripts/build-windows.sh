#!/usr/bin/env bash
# Cross-builds the Release Mirrowen.vst3 and Mirrowen.clap for 64-bit
# Windows on this Linux machine, with MinGW-w64 and the JUCE the Windows
# modules are pinned to in third_party/:
#   build-windows.sh
# The modules are left in build-windows/Mirrowen_artefacts/Release, as
# VST3\Mirrowen.vst3 and CLAP\Mirrowen.clap; scripts/package.sh makes the
# installer and the zip that users get.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh" windows
configure_windows -DMIRROWEN_BUILD_TESTS=OFF
cmake --build "$build_dir" --target Mirrowen_VST3 Mirrowen_CLAP -j "$jobs"

echo "Built in $build_dir/Mirrowen_artefacts/Release:"
(cd "$build_dir/Mirrowen_artefacts/Release" && find VST3 CLAP -type f)
