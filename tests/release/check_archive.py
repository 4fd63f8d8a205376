#!/usr/bin/env python3
"""What a release archive must hold, read the way an administrator's tools
would read it: the entries in their order with the commit's date, the sums
in SHA256SUMS, the install guide, and each program read with pefile (the
machine, a console program, no symbols or debug sections, the version
resource, the two template resources and the DLLs it imports).

Used by the release tests; alone:
  check_archive.py ARCHIVE --version V --epoch N --install-guide GUIDE --templates DIR [--signed]
"""
import argparse
import hashlib
import io
import sys
import time
import zipfile

import pefile

NAMES = ["INSTALL.txt", "SHA256SUMS", "x86/badge.exe", "x86/badge-status.exe",
         "x64/badge.exe", "x64/badge-status.exe"]
MACHINES = {"x86": 0x14C, "x64": 0x8664}
DESCRIPTIONS = {"badge.exe": "Protection badge (CGI program)",
                "badge-status.exe": "Protection badge troubleshooting report"}
# A program of the toolchain's own (libstdc++, libgcc, winpthread) would have
# to lie beside the .exe on the host; only the system's DLLs may be imported.
# A new import here is a decision: change this list knowingly.
IMPORTS = {"KERNEL32.DLL", "ADVAPI32.DLL", "RPCRT4.DLL", "MSVCRT.DLL"}
ENGLISH_US = 1033
CONSOLE = 3  # IMAGE_SUBSYSTEM_WINDOWS_CUI


def install_guide_lines(path):
    """The install guide's lines, blank lines at either end left out."""
    with open(path, encoding="utf-8") as f:
        span = f.read().splitlines()
    while span and not span[0].strip():
        span.pop(0)
    while span and not span[-1].strip():
        span.pop()
    return span


def check_entries(z, epoch):
    failures = []
    names = [info.filename for info in z.infolist()]
    if names != NAMES:
        failures.append(f"entries {names}, expected {NAMES}")
    date = time.gmtime(epoch)[:6]
    date = date[:5] + (date[5] // 2 * 2,)  # zip dates count seconds in twos
    for info in z.infolist():
        if info.date_time != date:
            failures.append(f"{info.filename}: dated {info.date_time}, the commit is {date}")
        if info.extra:
            failures.append(f"{info.filename}: extra fields {info.extra!r}")
        if (info.create_system, info.external_attr) != (3, 0o100644 << 16):
            failures.append(f"{info.filename}: attributes {info.create_system} "
                            f"{info.external_attr:#x}")
    return failures


def check_sums(z):
    failures = []
    listed = {}
    for line in z.read("SHA256SUMS").decode().splitlines():
        digest, _, name = line.partition("  ")
        listed[name] = digest
    others = [name for name in z.namelist() if name != "SHA256SUMS"]
    if sorted(listed) != sorted(others):
        failures.append(f"SHA256SUMS lists {sorted(listed)}, the archive holds {sorted(others)}")
    for name in others:
        if name in listed and hashlib.sha256(z.read(name)).hexdigest() != listed[name]:
            failures.append(f"{name}: its sha256 is not the one in SHA256SUMS")
    return failures


def check_guide(z, guide):
    data = z.read("INSTALL.txt")
    failures = []
    if not data.startswith(b"\xef\xbb\xbf"):
        failures.append("INSTALL.txt: no UTF-8 byte order mark")
    if data.count(b"\n") != data.count(b"\r\n"):
        failures.append("INSTALL.txt: a line end that is not CR LF")
    lines = data.decode("utf-8-sig").split("\r\n")
    if lines[-1] != "":
        failures.append("INSTALL.txt: the last line has no line end")
    if lines[:-1] != install_guide_lines(guide):
        failures.append("INSTALL.txt is not the install guide")
    return failures


def version_strings(pe):
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                yield table.LangID.decode(), {k.decode(): v.decode()
                                              for k, v in table.entries.items()}


def check_program(name, data, version, templates, signed):
    arch, program = name.split("/")
    pe = pefile.PE(data=data)
    failures = []

    def fail(text):
        failures.append(f"{name}: {text}")

    if pe.FILE_HEADER.Machine != MACHINES[arch]:
        fail(f"machine {pe.FILE_HEADER.Machine:#x}, expected {MACHINES[arch]:#x}")
    if pe.OPTIONAL_HEADER.Subsystem != CONSOLE:
        fail(f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, not a console program")
    if pe.FILE_HEADER.TimeDateStamp != 0:
        fail(f"link time stamp {pe.FILE_HEADER.TimeDateStamp}")
    if pe.FILE_HEADER.PointerToSymbolTable or pe.FILE_HEADER.NumberOfSymbols:
        fail("a symbol table: not stripped")
    sections = [s.Name.rstrip(b"\0").decode(errors="replace") for s in pe.sections]
    # Long section names (/4 and the like) point into the symbols' string
    # table: debug sections of an unstripped program.
    debug = [s for s in sections if s.startswith((".debug", ".zdebug", "/"))]
    if debug:
        fail(f"debug sections {debug}")

    want = {"FileDescription": DESCRIPTIONS[program], "ProductName": "Protection badge",
            "FileVersion": version, "ProductVersion": version,
            "OriginalFilename": program, "InternalName": program[:-len(".exe")]}
    tables = dict(version_strings(pe))
    strings = tables.get("040904B0") or tables.get("040904b0")
    if strings is None:
        fail(f"no English (United States) version strings: {sorted(tables)}")
    else:
        for key, value in want.items():
            if strings.get(key) != value:
                fail(f"version resource {key} {strings.get(key)!r}, expected {value!r}")
    numbers = [int(part) for part in version.split(".")]
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    want_ms, want_ls = numbers[0] << 16 | numbers[1], numbers[2] << 16
    if not fixed or (fixed.FileVersionMS, fixed.FileVersionLS,
                     fixed.ProductVersionMS, fixed.ProductVersionLS) != \
            (want_ms, want_ls, want_ms, want_ls):
        fail("the version numbers of the version resource are not " + version)

    gifs = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.name is None or str(kind.name) != "GIF":
            continue
        for resource in kind.directory.entries:
            languages = [language.id for language in resource.directory.entries]
            entry = resource.directory.entries[0].data.struct
            gifs[resource.id] = (languages, pe.get_data(entry.OffsetToData, entry.Size))
    for number, file in ((102, "LUMBRAE.GIF"), (103, "LUMBRAX.GIF")):
        with open(f"{templates}/{file}", "rb") as f:
            template = f.read()
        if number not in gifs:
            fail(f"no GIF resource {number}")
        elif gifs[number] != ([ENGLISH_US], template):
            fail(f"GIF resource {number}: languages {gifs[number][0]}, "
                 f"{'the' if gifs[number][1] == template else 'not the'} bytes of {file}")
    if sorted(gifs) != [102, 103]:
        fail(f"GIF resources {sorted(gifs)}, expected 102 and 103")

    imported = {entry.dll.decode().upper() for entry in pe.DIRECTORY_ENTRY_IMPORT}
    if imported != IMPORTS:
        fail(f"imports {sorted(imported)}, expected only {sorted(IMPORTS)}")

    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    if bool(security.Size) != signed:
        fail("signed" if security.Size else "not signed")
    return failures


def check_archive(archive, version, epoch, guide, templates, signed=False):
    """Every way the archive differs from a release of version, as text."""
    with zipfile.ZipFile(archive) as z:
        failures = check_entries(z, epoch) + check_sums(z) + check_guide(z, guide)
        for name in z.namelist():
            if name.endswith(".exe"):
                failures += check_program(name, z.read(name), version, templates, signed)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("archive")
    parser.add_argument("--version", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--install-guide", required=True)
    parser.add_argument("--templates", required=True)
    parser.add_argument("--signed", action="store_true")
    args = parser.parse_args()
    failures = check_archive(args.archive, args.version, args.epoch, args.install_guide,
                             args.templates, args.signed)
    for failure in failures:
        print(failure)
    print(f"{args.archive}: {'ok' if not failures else f'{len(failures)} problems'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
