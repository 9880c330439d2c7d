#!/usr/bin/env bash
# Models what the scalar and the NEON fold cost per sample on 64-bit ARM
# cores, with llvm-mca, as no ARM machine is here to time them on: their
# block loops, as the aarch64 compiler makes them with the module's flags,
# on the scheduling models of LLVM 19 (bench/fold_cycles.py says how).
set -euo pipefail
source "$(dirname "$0")/common.sh"

usage() {
    cat <<'USAGE'
usage: fold-cycles.sh
Compiles the folds' kernels (bench/FoldKernels.cpp) with the aarch64 cross
compiler in build-arm64/ (or MIRROWEN_ARM64_BUILD_DIR), after installing it
and LLVM 19's llvm-mca (scripts/setup.sh arm64 and cycles, with sudo when
not run as root), and prints each fold's cycles per sample on LLVM's
Neoverse N1 model (the closest it has to the Cortex-A76), its Cortex-A57
model (which it also uses for the Cortex-A72), and the in-order Cortex-A55
and A53 models.
USAGE
}

expect_arguments 0 "$@"

"$root/scripts/setup.sh" arm64
"$root/scripts/setup.sh" cycles
configure_arm64 > /dev/null
make -C "$build_dir/bench" FoldKernels.s > /dev/null
python3 "$root/bench/fold_cycles.py" "$build_dir/bench/CMakeFiles/mirrowen_fold_kernels.dir/FoldKernels.cpp.s" \
    llvm-mca-19 neoverse-n1 cortex-a57 cortex-a55 cortex-a53
