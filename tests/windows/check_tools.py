#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs the Windows builds of the tools under Wine and checks what they make.

    check_tools.py render WINE WINDOWS-RENDER LINUX-RENDER WORK-DIR
        Renders the built-in demo with the Windows mirrowen-render under Wine
        and with the Linux one: the WAV data must be the same bits. The
        demo's sweep and fades come from the C runtime's sin, cos and pow,
        which are the platform's, so the demo as Linux makes it is also
        folded by both: a difference there lies in the modules, a difference
        only in the first comparison in the C runtimes.
    check_tools.py editor WINE EDITOR-SNAPSHOT WORK-DIR
        Paints the editor with the Windows build under Wine: a 500 by 228
        picture with something on it.
    check_tools.py editor-window WINE EDITOR-SNAPSHOT WORK-DIR
        The same, with the editor shown in a window of its own for a second,
        as the window's renderer paints it, and the window closed again: the
        picture of what the window showed must have something on it, and
        the program must end.
"""
import os
import struct
import subprocess
import sys
import zlib


def run(command, work_dir, timeout=None):
    command = [part for part in command if part]   # no emulator on Windows itself
    try:
        result = subprocess.run(command, cwd=work_dir, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        sys.exit(f"{' '.join(command)} did not end within {timeout} s:\n{expired.stdout or ''}{expired.stderr or ''}")
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")


def chunks(path):
    """The RIFF chunks of a WAV file, by name."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path} is no WAV file")
    found, position = {}, 12
    while position + 8 <= len(data):
        name, size = data[position:position + 4].decode("latin-1"), struct.unpack_from("<I", data, position + 4)[0]
        found[name] = data[position + 8:position + 8 + size]
        position += 8 + size + (size & 1)
    return found


def float_samples(path):
    wav = chunks(path)
    format_tag, channels, _, _, _, bits = struct.unpack_from("<HHIIHH", wav["fmt "])
    if (format_tag, bits) not in ((3, 32), (0xFFFE, 32)):
        sys.exit(f"{path}: expected 32-bit float samples")
    return wav["fmt "], channels, struct.unpack(f"<{len(wav['data']) // 4}f", wav["data"])


def compare(linux_path, windows_path):
    """None when both files hold the same format and sample bits, else what differs."""
    linux_format, channels, linux = float_samples(linux_path)
    windows_format, _, windows = float_samples(windows_path)
    if linux_format != windows_format or len(linux) != len(windows):
        return f"format or length differ: {len(linux)} and {len(windows)} samples"
    differing = [i for i in range(len(linux)) if struct.pack("<f", linux[i]) != struct.pack("<f", windows[i])]
    if not differing:
        return None
    largest = max(abs(linux[i] - windows[i]) for i in differing)
    first = differing[0]
    return (f"{len(differing)} of {len(linux)} samples differ, by up to {largest:.3g}; the first, "
            f"frame {first // channels}, is {linux[first]!r} on Linux and {windows[first]!r} on Windows")


def check_render(wine, windows_render, linux_render, work_dir):
    windows_render, linux_render = os.path.abspath(windows_render), os.path.abspath(linux_render)
    os.makedirs(work_dir, exist_ok=True)
    # Mix 0 % at 0 dB passes the demo through unchanged: its samples as Linux makes them.
    run([linux_render, "demo-input.wav", "--mix", "0", "--bits", "32"], work_dir)
    run([linux_render, "demo-input.wav", "linux-folded.wav", "--bits", "32"], work_dir)
    run([wine, windows_render, "demo-input.wav", "windows-folded.wav", "--bits", "32"], work_dir)

    run([linux_render, "linux-demo.wav", "--bits", "32"], work_dir)
    run([wine, windows_render, "windows-demo.wav", "--bits", "32"], work_dir)

    folded = compare(os.path.join(work_dir, "linux-folded.wav"), os.path.join(work_dir, "windows-folded.wav"))
    demo = compare(os.path.join(work_dir, "linux-demo.wav"), os.path.join(work_dir, "windows-demo.wav"))

    print("the demo made and folded on each platform:", demo or "the same bits")
    print("the Linux demo folded through each module:", folded or "the same bits")
    return 1 if demo or folded else 0


def check_editor(wine, snapshot_tool, work_dir, *options):
    snapshot_tool = os.path.abspath(snapshot_tool)
    os.makedirs(work_dir, exist_ok=True)
    # A window that cannot close keeps the program from ending.
    run([wine, snapshot_tool, *options, "editor.png"], work_dir, timeout=120)

    with open(os.path.join(work_dir, "editor.png"), "rb") as file:
        png = file.read()
    if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
        sys.exit("editor.png is no PNG picture")

    width, height = struct.unpack_from(">II", png, 16)
    pixels, position = b"", 8
    while position < len(png):
        size, name = struct.unpack_from(">I4s", png, position)
        if name == b"IDAT":
            pixels += png[position + 8:position + 8 + size]
        position += 12 + size

    distinct = len(set(zlib.decompress(pixels)))
    print(f"editor painted at {width} by {height}, {distinct} distinct byte values")
    return 0 if (width, height) == (500, 228) and distinct > 16 else 1


if __name__ == "__main__":
    commands = {
        "render": (check_render, 4),
        "editor": (check_editor, 3),
        "editor-window": (lambda *args: check_editor(*args, "--window"), 3),
    }
    if len(sys.argv) < 2 or sys.argv[1] not in commands or len(sys.argv) != 2 + commands[sys.argv[1]][1]:
        sys.exit(__doc__)
    sys.exit(commands[sys.argv[1]][0](*sys.argv[2:]))
