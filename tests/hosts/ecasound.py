#!/usr/bin/python3
# Folds the test signal file to file with ecasound, the LV2 through its
# -elv2 chain operator, at the defaults and at another setting.
# SPDX-License-Identifier: GPL-3.0-or-later
from host import Host

URI = "urn:tallowby:mirrowen"


def command(signal, output, setting):
    # ecasound takes a value for every control port, in index order, the
    # Latency output included; one not given is 0, Enabled too, which passes
    # the audio through unfolded.
    ports = [0, 0, 1] + [setting[symbol] for symbol in ("gain", "bias", "mix", "output")]
    return ["ecasound", "-f:f32_le,2,48000", "-i", signal, "-o", output,
            f"-elv2:{URI}," + ",".join(f"{value:g}" for value in ports)]


def main():
    with Host("ecasound", "Folds a float WAV through the LV2 in ecasound, bit for bit.") as host:
        host.fold_file_to_file("ecasound", command)


if __name__ == "__main__":
    main()
