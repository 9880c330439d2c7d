#!/usr/bin/env bash
# Builds the Release Mirrowen.vst3 and installs it where Linux VST3 hosts
# look for it (~/.vst3, or VST3_DIR if set). Then folds the built-in demo
# through it with mirrowen-render, so there is something to hear and see
# straight away (in mirrowen-demo/ at the top of the checkout, or
# MIRROWEN_DEMO_DIR if set).
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh"
configure -DMIRROWEN_BUILD_TESTS=OFF
cmake --build "$build_dir" --target Mirrowen_VST3 mirrowen-render -j "$jobs"

bundle="$build_dir/Mirrowen_artefacts/Release/VST3/Mirrowen.vst3"
destination="${VST3_DIR:-$HOME/.vst3}"
mkdir -p "$destination"
rm -rf "$destination/Mirrowen.vst3"
cp -R "$bundle" "$destination/"
echo "Installed $destination/Mirrowen.vst3"

demo_dir="${MIRROWEN_DEMO_DIR:-$root/mirrowen-demo}"
mkdir -p "$demo_dir"
"$build_dir/tools/render/mirrowen-render" "$demo_dir/demo.wav" --plot "$demo_dir/demo.png" \
    --plugin "$destination/Mirrowen.vst3" > /dev/null
echo "Rendered the demo at the default settings:"
echo "  listen: $demo_dir/demo.wav"
echo "  look:   $demo_dir/demo.png"
echo "Fold your own files with $build_dir/tools/render/mirrowen-render (see --help)."
