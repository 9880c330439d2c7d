#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Models the folds' cost per sample on processors this machine lacks.

usage: fold_cycles.py FOLDKERNELS.s LLVM-MCA CPU...

Takes each kernel's block loop from the compiler's assembly of
bench/FoldKernels.cpp (the label a backward branch at the loop's end returns
to, through that branch), has llvm-mca run it as straight-line code on each
CPU's scheduling model, and prints cycles per sample. The scalar fold's
stretch that calls fmod, which only samples beyond 2^53 take, is left out:
what remains is the path of every audio sample. Conditional branches count
as instructions; their mispredictions, which the scalar fold's reflection
and clamp may cost and the vector folds cannot, are not modelled.
"""
import re
import subprocess
import sys

# Kernel, and the samples one pass of its loop folds.
KERNELS = [("mirrowenScalarFoldKernel", "scalar", 1), ("mirrowenNeonFoldKernel", "neon", 4)]


def function_body(assembly, name):
    match = re.search(rf"^{name}:\n(.*?)^\s*\.size\s+{name},", assembly, re.S | re.M)
    if not match:
        sys.exit(f"no function {name} in the assembly")
    return match.group(1).splitlines()


def is_branch_to(line):
    """The label a branch instruction goes to, or None."""
    parts = line.split()
    conditions = "eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le"
    if parts and re.fullmatch(rf"b(\.?({conditions}))?|cbn?z|tbn?z", parts[0]) and parts[-1].startswith(".L"):
        return parts[-1]
    return None


def block_loop(lines):
    """The first loop: from its label through the conditional branch back to
    it (an out-of-line block's plain branch back into the loop is no loop)."""
    labels = {line.strip()[:-1]: i for i, line in enumerate(lines) if re.fullmatch(r"\.L\w+:", line.strip())}
    for i, line in enumerate(lines):
        target = is_branch_to(line.strip())
        if target in labels and labels[target] < i and line.split()[0] != "b":
            return lines[labels[target]:i + 1]
    sys.exit("no loop found")


def without_fmod_stretch(loop):
    """Drops the stretch after a branch that jumps over a call of fmod."""
    result, i = [], 0
    while i < len(loop):
        result.append(loop[i])
        target = is_branch_to(loop[i].strip())
        end = next((j for j in range(i + 1, len(loop)) if loop[j].strip() == f"{target}:"), None)
        if end is not None and any(re.search(r"\bbl\s+fmod\b", l) for l in loop[i + 1:end]):
            i = end
        else:
            i += 1
    return result


def instructions(lines):
    return [l for l in lines if l.strip() and not l.strip().startswith(".") and not l.strip().endswith(":")]


def cycles_per_iteration(llvm_mca, cpu, code, iterations=1000):
    result = subprocess.run([llvm_mca, "-mtriple=aarch64-linux-gnu", f"-mcpu={cpu}", f"-iterations={iterations}"],
                            input="\n".join(code) + "\n", capture_output=True, text=True, check=True)
    total = int(re.search(r"Total Cycles:\s+(\d+)", result.stdout).group(1))
    return total / iterations


def main(arguments):
    if arguments[:1] in (["-h"], ["--help"]):
        print(__doc__.strip())
        return 0
    if len(arguments) < 3 or any(a.startswith("-") for a in arguments):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    assembly_path, llvm_mca, cpus = arguments[0], arguments[1], arguments[2:]
    with open(assembly_path, encoding="utf-8") as file:
        assembly = file.read()

    print(f"{'fold':8} {'instructions':>12} {'per sample':>10}   " + "   ".join(f"{cpu:>12}" for cpu in cpus))
    for name, label, samples in KERNELS:
        code = instructions(without_fmod_stretch(block_loop(function_body(assembly, name))))
        cycles = [cycles_per_iteration(llvm_mca, cpu, code) / samples for cpu in cpus]
        print(f"{label:8} {len(code):>12} {len(code) / samples:>10.1f}   "
              + "   ".join(f"{c:>12.1f}" for c in cycles))
    print("(cycles per sample on each CPU's model, the loop run 1000 times as straight-line code)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
