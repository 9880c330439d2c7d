#!/usr/bin/env bash
# Builds everything against another JUCE than the installed one and runs the
# plain suite there:
#   test-juce.sh JUCE      a JUCE source checkout, or an archive of one
# The build goes to build-<name of the checkout or archive>, with an archive
# unpacked inside it. The benchmarks and the editor snapshot are built too,
# so that all of the project is known to compile against that JUCE, and the
# editor is drawn with its fonts to editor.png there, for a look. The VST3
# validator, lv2_validate and headless pluginval check the bundles built there.
set -euo pipefail
source "$(dirname "$0")/common.sh"

if (( $# != 1 )); then
    echo "usage: test-juce.sh JUCE-CHECKOUT-OR-ARCHIVE" >&2
    exit 2
fi

name="$(basename "$1")"
build_dir="$root/build-${name%.tar.*}"

"$root/scripts/setup.sh"
juce="$(juce_source "$1" "$build_dir/juce")"
configure -DMIRROWEN_BUILD_TESTS=ON -DMIRROWEN_JUCE_DIR="$juce"
cmake --build "$build_dir" -j "$jobs"
cmake --build "$build_dir" -j "$jobs" --target mirrowen_bench mirrowen_module_bench mirrowen-editor-snapshot
run_tests
"$root/scripts/check-plugin.sh" --no-gui "$build_dir/Mirrowen_artefacts/Release/VST3/Mirrowen.vst3"
"$root/scripts/check-plugin.sh" --no-gui "$build_dir/Mirrowen_artefacts/Release/LV2/Mirrowen.lv2"
"$build_dir/tools/editor-snapshot/mirrowen-editor-snapshot" "$build_dir/editor.png"
