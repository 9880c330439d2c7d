#!/usr/bin/python3
# Folds the test signal file to file with lv2file, every control port given
# by symbol, at the defaults and at another setting.
# SPDX-License-Identifier: GPL-3.0-or-later
from host import Host

URI = "urn:tallowby:mirrowen"


def command(signal, output, setting):
    ports = {"freeWheeling": 0, "enabled": 1, **setting}
    return (["lv2file", "-i", signal, "-o", output]
            + [f"--parameters={symbol}:{value:g}" for symbol, value in ports.items()] + [URI])


def main():
    with Host("lv2file", "Folds a float WAV through the LV2 in lv2file, bit for bit.") as host:
        host.fold_file_to_file("lv2file", command)


if __name__ == "__main__":
    main()
