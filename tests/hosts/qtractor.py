#!/usr/bin/python3
# Qtractor reads each CLAP's ports and parameters through its scanner,
# qtractor_plugin_scan, a program of its own that takes "TYPE:PATH" lines on
# standard input and answers one "|"-separated line per plug-in. Debian's
# Qtractor reads LV2 plug-ins in-process through lilv instead: its scanner
# knows no LV2 type, and stops reading at a type it does not know.
# SPDX-License-Identifier: GPL-3.0-or-later
import glob
import os

from host import Failure, Host

def main():
    with Host("qtractor", "Scans the CLAP with Qtractor's plug-in scanner.") as host:
        scanners = glob.glob("/usr/lib/*/qtractor/qtractor_plugin_scan")
        if not scanners:
            raise Failure("no qtractor_plugin_scan under /usr/lib/*/qtractor")
        clap = os.path.join(host.clap_dir, "Mirrowen.clap")
        request, answer = host.path("request.txt"), host.path("scan.txt")
        with open(request, "w") as f:
            f.write(f"CLAP:{clap}\n")
        host.env["QT_QPA_PLATFORM"] = "offscreen"
        with open(request) as stdin, open(answer, "w") as stdout:
            host.wait(host.start([scanners[0]], "qtractor_plugin_scan", stdin=stdin, stdout=stdout),
                      "qtractor_plugin_scan", timeout=30)
        with open(answer) as f:
            lines = f.read().splitlines()
        host.logs.append(answer)
        if len(lines) != 1:
            raise Failure(f"expected one line for {clap}, the scanner wrote {len(lines)}")
        fields = lines[0].split("|")
        if len(fields) != 9:
            raise Failure(f"expected 9 fields, the scanner wrote {len(fields)}: {lines[0]}")
        found = dict(zip(("type", "name", "audio", "midi", "controls", "flags", "path", "index"), fields))
        # Two audio channels each way, no MIDI, four parameters and no read-only
        # ones, an editor (GUI), usable on the audio thread (RT).
        wanted = {"type": "CLAP", "name": "Mirrowen", "audio": "2:2", "midi": "0:0", "controls": "4:0",
                  "path": clap, "index": "0"}
        for key, value in wanted.items():
            if found[key] != value:
                raise Failure(f"{key}: expected {value!r}, the scanner wrote {found[key]!r} in {lines[0]}")
        missing = {"GUI", "RT"} - set(found["flags"].split(","))
        if missing:
            raise Failure(f"flags: expected GUI and RT, the scanner wrote {found['flags']!r} in {lines[0]}")
        host.passed(f"the scanner's entry: {lines[0]}")


if __name__ == "__main__":
    main()
