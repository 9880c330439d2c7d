#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks what Linux modules need of the system they load on.

usage: check_linux_needs.py [--install-txt INSTALL.txt] MODULE...

Each module may need glibc's own libraries, libfreetype.so.6 and
libfontconfig.so.1, and nothing else: no C++ runtime, no image library. Its
glibc symbols may be no newer than 2.35 (Ubuntu 22.04's). With
--install-txt, the text must state the newest glibc the modules use and name
the two libraries. Reads the modules with binutils' readelf, so it checks a
module of any architecture.
"""
import re
import subprocess
import sys

GLIBC_CEILING = (2, 35)
GLIBC_LIBRARIES = re.compile(r"^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1"
                             r"|ld-linux-[a-z0-9-]+\.so\.[0-9]+)$")
OTHER_LIBRARIES = {"libfreetype.so.6", "libfontconfig.so.1"}


def readelf(option, path):
    return subprocess.run(["readelf", "--wide", option, path], check=True, capture_output=True, text=True).stdout


def needed_libraries(path):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", readelf("--dynamic", path))


def needed_versions(path):
    """The symbol versions the module asks of the libraries it needs."""
    return set(re.findall(r"Name: ([A-Z_]+[0-9.]*)", readelf("--version-info", path).split("Version needs section")[-1]))


def version_tuple(text):
    return tuple(int(part) for part in text.split("."))


def check_module(path):
    problems = []
    libraries = needed_libraries(path)
    versions = needed_versions(path)
    unexpected = [name for name in libraries if not GLIBC_LIBRARIES.match(name) and name not in OTHER_LIBRARIES]
    if unexpected:
        problems.append(f"needs {', '.join(unexpected)}, beyond glibc, FreeType and Fontconfig")
    foreign = sorted(v for v in versions if not v.startswith("GLIBC_"))
    if foreign:
        problems.append(f"asks for symbol versions {', '.join(foreign)}, which are not glibc's")
    newest = max((version_tuple(v[len("GLIBC_"):]) for v in versions if re.fullmatch(r"GLIBC_[0-9.]+", v)),
                 default=(0,))
    if newest > GLIBC_CEILING:
        problems.append(f"needs glibc {'.'.join(map(str, newest))}, past {'.'.join(map(str, GLIBC_CEILING))}")
    return libraries, newest, problems


def main(arguments):
    if arguments[:1] in (["-h"], ["--help"]):
        print(__doc__.strip())
        return 0
    install_txt = None
    if arguments[:1] == ["--install-txt"] and len(arguments) > 1:
        install_txt, arguments = arguments[1], arguments[2:]
    if not arguments or any(a.startswith("-") for a in arguments):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2

    failed = False
    newest_of_all = (0,)
    for path in arguments:
        libraries, newest, problems = check_module(path)
        newest_of_all = max(newest_of_all, newest)
        print(f"{path}: needs {', '.join(libraries)}; glibc {'.'.join(map(str, newest))}")
        for problem in problems:
            print(f"  FAILED: {problem}")
            failed = True

    if install_txt is not None:
        with open(install_txt, encoding="utf-8") as file:
            text = " ".join(file.read().split())
        stated = f"glibc {'.'.join(map(str, newest_of_all))} or later"
        for claim in [stated, *sorted(OTHER_LIBRARIES)]:
            if claim not in text:
                print(f"{install_txt}: FAILED: does not say \"{claim}\"")
                failed = True

    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
