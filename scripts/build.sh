#!/usr/bin/env bash
# Builds the Release Mirrowen.vst3, Mirrowen.clap and Mirrowen.lv2 and
# installs each where Linux hosts look for it: ~/.vst3, ~/.clap and ~/.lv2,
# or VST3_DIR, CLAP_DIR and LV2_DIR if set. Then folds the built-in demo
# through it with mirrowen-render, so there is something to hear and see
# straight away (in mirrowen-demo/ at the top of the checkout, or
# MIRROWEN_DEMO_DIR if set).
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh"
configure -DMIRROWEN_BUILD_TESTS=OFF
cmake --build "$build_dir" --target Mirrowen_VST3 Mirrowen_CLAP Mirrowen_LV2 mirrowen-render -j "$jobs"

install_format() {
    local artefact="$1" destination="$2"
    mkdir -p "$destination"
    rm -rf "${destination:?}/$(basename "$artefact")"
    cp -R "$artefact" "$destination/"
    echo "Installed $destination/$(basename "$artefact")"
}

artefacts="$build_dir/Mirrowen_artefacts/Release"
install_format "$artefacts/VST3/Mirrowen.vst3" "${VST3_DIR:-$HOME/.vst3}"
install_format "$artefacts/CLAP/Mirrowen.clap" "${CLAP_DIR:-$HOME/.clap}"
install_format "$artefacts/LV2/Mirrowen.lv2" "${LV2_DIR:-$HOME/.lv2}"

demo_dir="${MIRROWEN_DEMO_DIR:-$root/mirrowen-demo}"
mkdir -p "$demo_dir"
"$build_dir/tools/render/mirrowen-render" "$demo_dir/demo.wav" --plot "$demo_dir/demo.png" \
    --plugin "${VST3_DIR:-$HOME/.vst3}/Mirrowen.vst3" > /dev/null
echo "Rendered the demo at the default settings:"
echo "  listen: $demo_dir/demo.wav"
echo "  look:   $demo_dir/demo.png"
echo "Fold your own files with $build_dir/tools/render/mirrowen-render (see --help)."
