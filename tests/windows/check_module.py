#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads a built Windows module as Windows reads it and checks what it
offers: its exports (its format's entry points), the DLLs it needs, its
version resource and its manifest.

    check_module.py MODULE.vst3|MODULE.clap VERSION

VERSION is the project's, as "1.0.0".

Prints every difference from what the module must be, and exits 1 if any.
"""
import sys
import xml.etree.ElementTree as ElementTree

import pefile

# Each format's entry points, by the module's extension.
EXPORTS = {".vst3": {"GetPluginFactory", "InitDll", "ExitDll"}, ".clap": {"clap_entry"}}

# DLLs that every 64-bit Windows 10 and 11 has; anything else (a MinGW
# runtime DLL above all) would have to ship beside the module.
SYSTEM_DLLS = {
    "advapi32.dll", "comdlg32.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll",
    "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "version.dll",
    "winmm.dll", "ws2_32.dll", "wsock32.dll", "wininet.dll", "crypt32.dll", "dwrite.dll", "d2d1.dll",
    "dxgi.dll", "d3d11.dll", "dcomp.dll", "dbghelp.dll", "opengl32.dll", "setupapi.dll", "comctl32.dll", "uxtheme.dll",
    "dwmapi.dll", "rpcrt4.dll", "shcore.dll", "winhttp.dll", "iphlpapi.dll", "netapi32.dll",
}


def fixed_file_info(version):
    major, minor, patch = (int(part) for part in version.split("."))
    most, least = (major << 16) | minor, patch << 16
    return {
        "FileVersionMS": most, "FileVersionLS": least, "ProductVersionMS": most, "ProductVersionLS": least,
        "FileFlagsMask": 0, "FileFlags": 0, "FileOS": 0, "FileType": 0, "FileSubtype": 0,
    }


def version_strings(version):
    return {
        "CompanyName": "Tallowby", "FileDescription": "Mirrowen", "FileVersion": version,
        "ProductName": "Mirrowen", "ProductVersion": version,
    }


RT_VERSION, RT_MANIFEST, ISOLATIONAWARE_MANIFEST_RESOURCE_ID = 16, 24, 2

ASM_V1, ASM_V3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
COMMON_CONTROLS = {
    "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
    "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*",
}


def text(value):
    return value.decode("utf-8") if isinstance(value, bytes) else value


def check_exports(pe, problems, expected):
    exported = {text(symbol.name) for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols} \
        if hasattr(pe, "DIRECTORY_ENTRY_EXPORT") else set()
    if exported != expected:
        problems.append(f"exports {sorted(exported)}, expected {sorted(expected)}")


def imported_dlls(pe):
    return sorted(text(entry.dll) for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))


def check_imports(pe, problems):
    foreign = [dll for dll in imported_dlls(pe) if dll.lower() not in SYSTEM_DLLS]
    if foreign:
        problems.append(f"imports DLLs that Windows does not have: {foreign}")


def resources(pe):
    """(type, id, language) -> bytes for every resource in the module."""
    found = {}
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in directory.entries if directory else []:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                found[(kind.id, name.id, language.id)] = pe.get_data(data.OffsetToData, data.Size)
    return found


def check_resources(pe, problems):
    kinds = sorted({kind for kind, _, _ in resources(pe)})
    if kinds != [RT_VERSION, RT_MANIFEST]:
        problems.append(f"resource types {kinds}, expected only the version ({RT_VERSION}) and manifest ({RT_MANIFEST})")


def check_version(pe, problems, version):
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        problems.append("no version resource")
        return

    fixed = pe.VS_FIXEDFILEINFO[0]
    for field, expected in fixed_file_info(version).items():
        actual = getattr(fixed, field)
        if actual != expected:
            problems.append(f"version resource: {field} is {actual:#010x}, expected {expected:#010x}")

    tables, translations = [], []
    for info in pe.FileInfo[0]:
        key = text(info.Key)
        if key == "StringFileInfo":
            tables += [(text(table.LangID), {text(k): text(v) for k, v in table.entries.items()})
                       for table in info.StringTable]
        elif key == "VarFileInfo":
            translations += [entry for var in info.Var for entry in var.entry.items()]
        else:
            problems.append(f"version resource: unexpected block {key}")

    strings = version_strings(version)
    if tables != [("040904E4", strings)] and tables != [("040904e4", strings)]:
        problems.append(f"version resource: string tables {tables}, expected [('040904E4', {strings})]")

    if [(text(k), text(v)) for k, v in translations] != [("Translation", "0x0409 0x04e4")]:
        problems.append(f"version resource: translations {translations}, expected 0x0409, 1252")


def check_manifest(pe, problems):
    manifests = {(name, language): data for (kind, name, language), data in resources(pe).items()
                 if kind == RT_MANIFEST}
    names = [name for name, _ in manifests]
    if names != [ISOLATIONAWARE_MANIFEST_RESOURCE_ID]:
        problems.append(f"manifest resources with IDs {names}, expected one with ID 2")
        return

    root = ElementTree.fromstring(next(iter(manifests.values())))
    level = root.find(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/{ASM_V3}requestedExecutionLevel")
    if level is None or level.attrib != {"level": "asInvoker", "uiAccess": "false"}:
        problems.append(f"manifest: requestedExecutionLevel {None if level is None else level.attrib}, "
                        "expected asInvoker with uiAccess false")

    identities = [element.attrib for element in
                  root.findall(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")]
    if identities != [COMMON_CONTROLS]:
        problems.append(f"manifest: dependencies {identities}, expected [{COMMON_CONTROLS}]")


def main(path, version):
    pe = pefile.PE(path)
    problems = []

    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"] or not pe.is_dll():
        problems.append("not a 64-bit x86 DLL")

    extension = path[path.rfind("."):].lower()
    if extension not in EXPORTS:
        sys.exit(f"{path}: not a .vst3 or a .clap module")

    check_exports(pe, problems, EXPORTS[extension])
    for check in (check_imports, check_resources, check_manifest):
        check(pe, problems)
    check_version(pe, problems, version)

    print(f"{path}: imports {', '.join(imported_dlls(pe))}")
    for problem in problems:
        print(f"{path}: {problem}")

    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
