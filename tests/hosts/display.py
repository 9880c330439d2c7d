# The X display the window tests look at, through xwininfo and xwd.
# SPDX-License-Identifier: GPL-3.0-or-later
import re
import struct
import subprocess


def windows():
    """Every window on the display, in xwininfo's tree order: (id, name,
    width, height, indent), a child indented further than its parent."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    found = []
    for line in tree.splitlines():
        match = re.match(r'^(\s*)(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)).*?\s(\d+)x(\d+)[+-]', line)
        if match:
            found.append((int(match[2], 16), match[3], int(match[4]), int(match[5]), len(match[1])))
    return found


def picture(window, points):
    """The window's pixels at points, as {(x, y): 0xRRGGBB}, through xwd;
    those outside it or unreadable are left out."""
    shot = subprocess.run(["xwd", "-silent", "-id", hex(window)], capture_output=True).stdout
    if len(shot) < 100:
        return {}
    header = struct.unpack(">25I", shot[:100])
    size, width, height, byte_order, bits, line = header[0], header[4], header[5], header[7], header[11], header[12]
    if bits != 32:
        return {}
    pixels = shot[size + 12 * header[19]:]
    order = "<I" if byte_order == 0 else ">I"

    def at(x, y):
        return struct.unpack_from(order, pixels, y * line + 4 * x)[0] & 0xffffff

    return {point: at(*point) for point in points if point[0] < width and point[1] < height}
