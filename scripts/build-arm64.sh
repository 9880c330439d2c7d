#!/usr/bin/env bash
# Cross-builds the 64-bit ARM Linux modules on this x86-64 machine, with
# Debian's aarch64 GCC and the JUCE pinned in third_party/; JUCE's helpers
# that write the LV2 bundle's TTL and the VST3's moduleinfo.json run under
# qemu-user. scripts/package.sh makes the .deb and the tarball from them.
set -euo pipefail
source "$(dirname "$0")/common.sh"

usage() {
    cat <<'USAGE'
usage: build-arm64.sh
Cross-builds the Release Mirrowen.vst3, Mirrowen.clap and Mirrowen.lv2 for
64-bit ARM Linux (aarch64), after installing the cross compiler, the :arm64
libraries and qemu-user (scripts/setup.sh arm64, with sudo when not run as
root; it adds dpkg's arm64 architecture). Builds in build-arm64/ (or
MIRROWEN_ARM64_BUILD_DIR) and leaves the modules in
Mirrowen_artefacts/Release.
USAGE
}

expect_arguments 0 "$@"

"$root/scripts/setup.sh" arm64
configure_arm64 -DMIRROWEN_BUILD_TESTS=OFF
cmake --build "$build_dir" --target mirrowen_modules -j "$jobs"

echo "Built in $build_dir/Mirrowen_artefacts/Release:"
(cd "$build_dir/Mirrowen_artefacts/Release" && find VST3 CLAP LV2 -type f | sort)
