#!/usr/bin/env bash
# Builds the Release Mirrowen.vst3 and installs it where Linux VST3 hosts
# look for it (~/.vst3, or VST3_DIR if set).
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh"
configure -DMIRROWEN_BUILD_TESTS=OFF
cmake --build "$build_dir" --target Mirrowen_VST3 -j "$jobs"

bundle="$build_dir/Mirrowen_artefacts/Release/VST3/Mirrowen.vst3"
destination="${VST3_DIR:-$HOME/.vst3}"
mkdir -p "$destination"
rm -rf "$destination/Mirrowen.vst3"
cp -R "$bundle" "$destination/"
echo "Installed $destination/Mirrowen.vst3"
