#!/usr/bin/python3
# Folds the test signal file to file with ecasound, the LV2 through its
# -elv2 chain operator, at the defaults and at another setting.
# SPDX-License-Identifier: GPL-3.0-or-later
import fold
from host import Host

URI = "urn:tallowby:mirrowen"

def main():
    with Host("ecasound", "Folds a float WAV through the LV2 in ecasound, bit for bit.") as host:
        signal = host.write_signal()
        for name, setting in (("defaults", fold.DEFAULTS), ("other", fold.OTHER)):
            output = host.path(f"{name}.wav")
            # ecasound takes a value for every control port, in index order, the
            # Latency output included; one not given is 0, Enabled too, which
            # passes the audio through unfolded.
            ports = [0, 0, 1] + [setting[symbol] for symbol in ("gain", "bias", "mix", "output")]
            host.run(["ecasound", "-f:f32_le,2,48000", "-i", signal, "-o", output,
                      f"-elv2:{URI}," + ",".join(f"{value:g}" for value in ports)], "ecasound", timeout=60)
            host.check_render("the file ecasound wrote", output, setting)


if __name__ == "__main__":
    main()
