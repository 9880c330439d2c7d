#!/usr/bin/python3
# Folds the test signal file to file with lv2file, every control port given
# by symbol, at the defaults and at another setting.
# SPDX-License-Identifier: GPL-3.0-or-later
import fold
from host import Host

URI = "urn:tallowby:mirrowen"

def main():
    with Host("lv2file", "Folds a float WAV through the LV2 in lv2file, bit for bit.") as host:
        signal = host.write_signal()
        for name, setting in (("defaults", fold.DEFAULTS), ("other", fold.OTHER)):
            output = host.path(f"{name}.wav")
            ports = {"freeWheeling": 0, "enabled": 1, **setting}
            host.run(["lv2file", "-i", signal, "-o", output]
                     + [f"--parameters={symbol}:{value:g}" for symbol, value in ports.items()] + [URI],
                     "lv2file", timeout=60)
            host.check_render("the file lv2file wrote", output, setting)


if __name__ == "__main__":
    main()
