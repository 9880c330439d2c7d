#!/usr/bin/env bash
# Installs what building and testing Mirrowen needs on Debian 12.
# Safe to run again: packages already present are skipped.
# "setup.sh sanitize" (or "fuzz") also installs clang with its libFuzzer and
# sanitizer runtimes, for scripts/sanitize.sh and scripts/fuzz.sh; "setup.sh
# windows" what the Windows cross-build and its tests under Wine need;
# "setup.sh package" what scripts/package.sh and its checks need.
set -euo pipefail

packages=(
    build-essential cmake pkg-config patch       # patch mends the copy of JUCE's VST3 client
    ccache                                       # lets a clone or a second build folder reuse compiled objects
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev   # tests and benchmarks
    xvfb xauth                                   # a real X display for window tests
    lv2-dev sordi                                # the LV2 headers, lv2_validate and the parser it runs
    liblilv-dev lilv-utils                       # the LV2 host the tests load the bundle with, lv2apply
)

if [[ "${1:-}" == fuzz || "${1:-}" == sanitize ]]; then
    packages+=(clang libclang-rt-14-dev llvm-14)  # llvm-14 symbolizes crash stacks
fi

if [[ "${1:-}" == windows ]]; then
    packages+=(
        g++-mingw-w64-x86-64-posix               # MinGW-w64 GCC with POSIX threads
        googletest                               # its sources, built with the cross compiler
        wine64                                   # runs the Windows programs and tests
        python3-pefile                           # reads the built DLL
        zip
    )
fi

if [[ "${1:-}" == package ]]; then
    packages+=(
        dpkg-dev binutils file git               # dpkg-shlibdeps, strip and objcopy
        lintian                                  # Debian's package checker
        nsis                                     # makensis, for the Windows installer
        python3-pefile zip
    )
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
        || missing+=("$package")
done

if (( ${#missing[@]} )); then
    sudo=""
    (( EUID == 0 )) || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
