#!/usr/bin/env bash
# Cross-builds the Release Mirrowen.vst3 and Mirrowen.clap for 64-bit
# Windows on this Linux machine, with MinGW-w64 and JUCE 7 (JUCE 8 refuses
# MinGW):
#   build-windows.sh JUCE      a JUCE 7 source checkout, or an archive of one
# The modules are left in build-windows/ and packed into
# build-windows/Mirrowen-<version>-windows-x64.zip, to unpack into
# C:\Program Files\Common Files on Windows: VST3\Mirrowen.vst3 and
# CLAP\Mirrowen.clap land where hosts look for them.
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

# The bundle as VST3 lays it out on Windows,
# VST3/Mirrowen.vst3/Contents/x86_64-win/Mirrowen.vst3, and CLAP/Mirrowen.clap.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")"
zip_file="$build_dir/Mirrowen-$version-windows-x64.zip"
rm -f "$zip_file"
(cd "$build_dir/Mirrowen_artefacts/Release" && zip -qrX "$zip_file" VST3/Mirrowen.vst3 CLAP/Mirrowen.clap)
echo "Built $zip_file:"
unzip -l "$zip_file"
