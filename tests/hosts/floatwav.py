# 32-bit float WAV files, which Python's wave module cannot read: the hosts
# are fed and read back in float so that every sample can be compared to
# the bit.
# SPDX-License-Identifier: GPL-3.0-or-later
import array
import struct
import sys

IEEE_FLOAT = 3
EXTENSIBLE = 0xFFFE
# The sub-format GUID of WAVE_FORMAT_EXTENSIBLE for IEEE float samples.
FLOAT_GUID = bytes.fromhex("0300000000001000800000aa00389b71")


def write(path, channels, rate):
    """Writes channels(equal-length sequences of floats) interleaved."""
    frames = len(channels[0])
    samples = array.array("f", bytes(4 * frames * len(channels)))
    for index, channel in enumerate(channels):
        samples[index::len(channels)] = array.array("f", channel)
    if sys.byteorder != "little":
        samples.byteswap()
    data = samples.tobytes()
    fmt = struct.pack("<HHIIHH", IEEE_FLOAT, len(channels), rate,
                       rate * 4 * len(channels), 4 * len(channels), 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + 4 + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"fact" + struct.pack("<II", 4, frames))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read(path):
    """Returns(channels, rate): one array of floats per channel.
    Refuses anything but 32-bit float, so that a host that quietly
    converted the samples fails here rather than in the comparison."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a RIFF WAVE file")
    fmt, data, at = None, None, 12
    while at + 8 <= len(blob):
        tag, size = blob[at:at + 4], struct.unpack_from("<I", blob, at + 4)[0]
        body = blob[at + 8:at + 8 + size]
        if tag == b"fmt ":
            fmt = body
        elif tag == b"data":
            data = body
        at += 8 + size + (size & 1)
    if fmt is None or data is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", fmt)
    if tag == EXTENSIBLE and fmt[24:40] == FLOAT_GUID:
        tag = IEEE_FLOAT
    if tag != IEEE_FLOAT or bits != 32:
        raise ValueError(f"{path}: format {tag:#x} with {bits} bits, not 32-bit float")
    samples = array.array("f")
    samples.frombytes(data[:len(data) - len(data) % (4 * channels)])
    if sys.byteorder != "little":
        samples.byteswap()
    return [samples[c::channels] for c in range(channels)], rate
