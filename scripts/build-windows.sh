#!/usr/bin/env bash
# Cross-builds the Windows modules on this Linux machine, with MinGW-w64 and
# the JUCE pinned in third_party/; scripts/package.sh makes the installer
# and the zip that users get from them.
set -euo pipefail
source "$(dirname "$0")/common.sh"

usage() {
    cat <<'USAGE'
usage: build-windows.sh
Cross-builds the Release Mirrowen.vst3 and Mirrowen.clap for 64-bit Windows,
after installing MinGW-w64 and Wine (scripts/setup.sh windows, with sudo
when not run as root). Builds in build-windows/ (or
MIRROWEN_WINDOWS_BUILD_DIR), with its own Wine prefix there (or WINEPREFIX),
and leaves the modules in Mirrowen_artefacts/Release as VST3\Mirrowen.vst3
and CLAP\Mirrowen.clap.
USAGE
}

expect_arguments 0 "$@"

"$root/scripts/setup.sh" windows
configure_windows -DMIRROWEN_BUILD_TESTS=OFF
cmake --build "$build_dir" --target mirrowen_modules -j "$jobs"

echo "Built in $build_dir/Mirrowen_artefacts/Release:"
(cd "$build_dir/Mirrowen_artefacts/Release" && find VST3 CLAP -type f)
