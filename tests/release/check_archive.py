#!/usr/bin/env python3
"""What a release archive must hold, read the way an administrator's tools
would read it: its own name, the entries in their order with the commit's
date, the sums in SHA256SUMS, the documents (the repository's, as Windows
text, referring to nothing the archive lacks and speaking of nothing only
the repository holds), the licence and notices (each with its licence
text), and
each program read with pefile (the machine, a console program for the
stated Windows, its header flags, no symbols or debug sections, the version
resource, the manifest, the two template resources and the DLLs it
imports).

Used by the release tests; alone:
  check_archive.py ARCHIVE --version V --epoch N --source ROOT [--signed]
"""
import argparse
import hashlib
import os
import re
import sys
import time
import xml.etree.ElementTree as ElementTree
import zipfile

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "tools", "release"))
from notices import notice_problems, notices  # noqa: E402
from shipped_docs import (CONFIGURATIONS, DOCUMENTS, TEXTS, DocumentError,  # noqa: E402
                          archive_name, shipped_files)

NAMES = ["INSTALL.txt", "TROUBLESHOOTING.txt", "MONITORING.txt", "LICENSE",
         "THIRD-PARTY-NOTICES.txt", "badge.rules.yml", "badge-nagios.cfg", "SHA256SUMS",
         "x86/badge.exe", "x86/badge-status.exe", "x64/badge.exe", "x64/badge-status.exe"]
DOCUMENT_ENTRIES = [entry for _, entry in DOCUMENTS]
TEXT_ENTRIES = DOCUMENT_ENTRIES + [entry for _, entry in TEXTS]
# Files the documents may name that the archive does not hold: the host's
# own programs, the file the guide's curl line writes, the templates named
# in the badge's error line, and the monitoring server's own configuration.
ELSEWHERE = {"appcmd.exe", "curl.exe", "certutil.exe", "regedit.exe", "windows_exporter.exe",
             "badge.gif", "lumbrae.gif", "lumbrax.gif", "nagios.cfg", "resource.cfg",
             "prometheus.yml"}
COMPANY = "The protection badge authors"
COPYRIGHT = "Copyright (c) 2026 The protection badge authors, MIT License"
MINIMUM_WINDOWS = (6, 0)  # Windows Vista / Server 2008
TERMINAL_SERVER_AWARE = 0x8000  # IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE
HIGH_ENTROPY_VA = 0x20  # 64-bit address space layout randomisation
HARDENING = {0x40: "DYNAMIC_BASE (address space layout randomisation)",
             0x100: "NX_COMPAT (data execution prevention)",
             HIGH_ENTROPY_VA: "HIGH_ENTROPY_VA"}
RT_MANIFEST = 24
SUPPORTED_OS = {  # the manifest's supportedOS entries, Vista to Windows 11
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Windows Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}
MACHINES = {"x86": 0x14C, "x64": 0x8664}
MANIFEST_ARCHITECTURES = {"x86": "x86", "x64": "amd64"}
DESCRIPTIONS = {"badge.exe": "Protection badge (CGI program)",
                "badge-status.exe": "Protection badge troubleshooting report"}
# A program of the toolchain's own (libstdc++, libgcc, winpthread) would have
# to lie beside the .exe on the host; only the system's DLLs may be imported.
# A new import here is a decision: change these lists knowingly.
IMPORTS = {"KERNEL32.DLL", "ADVAPI32.DLL", "RPCRT4.DLL", "MSVCRT.DLL"}
# badge-status.exe also takes its door's key from the system's generator.
PROGRAM_IMPORTS = {"badge.exe": IMPORTS, "badge-status.exe": IMPORTS | {"BCRYPT.DLL"}}
ENGLISH_US = 1033
CONSOLE = 3  # IMAGE_SUBSYSTEM_WINDOWS_CUI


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
    if "SHA256SUMS" not in z.namelist():
        return ["no SHA256SUMS"]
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


def section_titles(text):
    """The headings of a document and the bold titles that open its
    paragraphs ("**Which account runs the badge.**")."""
    titles = {re.sub(r"`", "", title).strip()
              for title in re.findall(r"^#+ (.+)$", text, re.M)}
    titles |= {title.rstrip(".") for title in re.findall(r"^\*\*([^*]+)\*\*", text, re.M)}
    return titles


# A section named in quotes: 'see "Title"', '"Title" below', 'as described
# in "Title"', 'under "Title"', or alone in a table cell.
SECTION_REFERENCES = (re.compile(r'\b(?:see|in|under) "([^"]+)"'),
                      re.compile(r'"([^"]+)" (?:below|above)'))
SEE_COLUMN = re.compile(r'\| "([^"]+)" \|$', re.M)  # a table's last column
FILE_REFERENCE = re.compile(
    r"[A-Za-z0-9_.%:\\/-]*[A-Za-z0-9_-]\."
    r"(?:txt|md|exe|zip|dll|cpp|h|py|rc|cmake|sh|gif|png|yml|cfg)\b"
    r"|\b(?:SHA256SUMS|LICENSE|README)\b", re.I)


# What only the repository holds: the native build and its Unix paths, the
# project's tests and their fake platform. The archive's documents speak of
# the archive's programs; lines about the rest stand in a repository-only
# block (tools/release/shipped_docs.py), and a marker that reached the text
# was mistyped.
REPOSITORY_ONLY_TEXT = (
    (re.compile(r"\bnative build\b|\bPOSIX\b", re.I), "speaks of the native build"),
    (re.compile(r"(?:^|[\s\"'`(=])/\S*/badge(?:-status)?(?![\w./-])"),
     "speaks of a program of the native build by its Unix path"),
    (re.compile(r"\bfake platform\b", re.I), "speaks of the tests' fake platform"),
    (re.compile(r"\btest suite\b|\bthe (?:project's )?tests\b", re.I),
     "speaks of the project's tests"),
    (re.compile(r"<!--"), "holds a Markdown comment, a repository-only marker mistyped"),
)
# Lines that would do something else on the Windows the archive is for.
WRONG_ON_WINDOWS = (
    (re.compile(r"(?<![\w.-])curl\s+(?:-|https?:)"),
     "runs curl without .exe, which Windows PowerShell 5.1 takes for Invoke-WebRequest"),
)


def check_lines(texts, refused):
    """Lines of the documents that one of the refused patterns matches:
    those that speak of what only the repository holds, or would do
    something else on Windows."""
    failures = []
    for entry, text in texts.items():
        for number, line in enumerate(text.splitlines(), 1):
            for pattern, what in refused:
                if pattern.search(line):
                    failures.append(f"{entry}: {what} (line {number}): "
                                    f"{line.strip()}")
    return failures


def check_references(texts, name, holds):
    """What the documents refer to and the archive named name does not
    hold: files, sections of its documents, steps of its guide, or an
    archive or version other than its own."""
    failures = []
    titles = set().union(*(section_titles(text) for text in texts.values()))
    basenames = {entry.rsplit("/", 1)[-1].lower() for entry in holds}
    steps = set(re.findall(r"^ {0,3}(\d+[a-z]?)\. ", texts.get("INSTALL.txt", ""), re.M))
    for entry, text in texts.items():
        flowing = re.sub(r"\s*\n\s*", " ", text)  # a title may span lines
        named = [title for pattern in SECTION_REFERENCES for title in pattern.findall(flowing)]
        for title in named + SEE_COLUMN.findall(text):
            if title not in titles:
                failures.append(f'{entry}: refers to a section "{title}" that no '
                                "document of the archive has")
        for line in text.splitlines():
            for reference in FILE_REFERENCE.findall(line):
                if re.fullmatch(r"badge-\S*windows\S*\.zip", reference):
                    continue  # the archive's name, checked below
                if ":" in reference or reference.startswith(("%", "/")):
                    continue  # a path or address on the host
                if reference.startswith("\\"):
                    continue
                path = reference.removeprefix(".\\").replace("\\", "/")
                if path in holds or ("/" not in path and path.lower() in basenames) or \
                        path.lower() in ELSEWHERE:
                    continue
                failures.append(f"{entry}: names {reference}, which the archive does not hold")
            for archive in re.findall(r"badge-\S*?windows\S*?\.zip", line):
                if archive != name:
                    failures.append(f"{entry}: names the archive {archive}, it is {name}")
            if re.search(r"\bVERSION\b", line):
                failures.append(f"{entry}: says VERSION where it means the version")
        if entry == "TROUBLESHOOTING.txt":
            for step in re.findall(r"\bstep (\d+[a-z]?)\b", text):
                if step not in steps:
                    failures.append(f"{entry}: refers to step {step}, which INSTALL.txt lacks")
    return failures


def check_documents(z, source, version, name):
    """The documents and texts: those of the repository at source as the
    archive must carry them, Windows text, ASCII, and referring to nothing
    the archive does not hold."""
    failures = []
    held = set(z.namelist())
    texts = {}
    for entry in TEXT_ENTRIES:
        if entry not in held:
            failures.append(f"no {entry}")
            continue
        data = z.read(entry)
        if data.startswith(b"\xef\xbb\xbf"):
            failures.append(f"{entry}: a byte order mark (the documents are ASCII)")
        if data.count(b"\n") != data.count(b"\r\n"):
            failures.append(f"{entry}: a line end that is not CR LF")
        if not data.endswith(b"\r\n"):
            failures.append(f"{entry}: the last line has no line end")
        if any(byte > 127 for byte in data):
            failures.append(f"{entry}: not ASCII")
        texts[entry] = data.decode("ascii", errors="replace").replace("\r\n", "\n")
    try:
        expected = dict(shipped_files(source, version, name.endswith("-signed.zip")))
    except DocumentError as error:
        failures.append(f"the repository's documents cannot ship: {error}")
        expected = {}
    for entry, data in expected.items():
        if entry in held and z.read(entry) != data:
            failures.append(f"{entry} is not the repository's {entry} as it ships")
    for _, entry in CONFIGURATIONS:
        if entry not in held:
            failures.append(f"no {entry}")
            continue
        data = z.read(entry)
        if b"\r" in data or not data.endswith(b"\n") or any(byte > 127 for byte in data):
            failures.append(f"{entry}: not ASCII with LF line ends, as Prometheus and Nagios "
                            "read it")
    if "LICENSE" in texts and not texts["LICENSE"].startswith("MIT License\n"):
        failures.append("LICENSE is not the MIT licence")
    if "THIRD-PARTY-NOTICES.txt" in texts:
        # Every notice ("== title ==") says which of the linked libraries it
        # is for, and gives the licence of each copyright it names.
        found = notices(texts["THIRD-PARTY-NOTICES.txt"])
        if not found:
            failures.append("THIRD-PARTY-NOTICES.txt holds no notice")
        for title, body in found:
            if not re.search(r"^Linked from: \S", body, re.M):
                failures.append(f'THIRD-PARTY-NOTICES.txt: the notice "{title}" names no '
                                "library the programs link")
        failures += [f"THIRD-PARTY-NOTICES.txt: {problem}"
                     for problem in notice_problems(texts["THIRD-PARTY-NOTICES.txt"])]
    documents = {entry: texts[entry] for entry in DOCUMENT_ENTRIES if entry in texts}
    failures += check_references(documents, name, held) + \
        check_lines(documents, REPOSITORY_ONLY_TEXT + WRONG_ON_WINDOWS)
    return failures


def check_manifest(fail, pe, version, arch):
    """The application manifest: its assembly identity (first, as a manifest
    must have it: win32, a name, the program's version in four parts, the
    program's processor), asInvoker, and every Windows from Vista to 11
    declared supported."""
    manifests = []
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == RT_MANIFEST:
            for resource in kind.directory.entries:
                entry = resource.directory.entries[0].data.struct
                manifests.append((resource.id, pe.get_data(entry.OffsetToData, entry.Size)))
    if [number for number, _ in manifests] != [1]:
        fail(f"manifest resources {[number for number, _ in manifests]}, expected one, id 1")
        return
    try:
        root = ElementTree.fromstring(manifests[0][1])
    except ElementTree.ParseError as error:
        fail(f"the manifest is no XML: {error}")
        return
    identity = root[0] if len(root) else None
    if identity is None or identity.tag != "{urn:schemas-microsoft-com:asm.v1}assemblyIdentity":
        fail("the manifest does not begin with its assemblyIdentity")
    else:
        want = {"type": "win32", "version": f"{version}.0",
                "processorArchitecture": MANIFEST_ARCHITECTURES[arch]}
        for attribute, value in want.items():
            if identity.get(attribute) != value:
                fail(f"manifest assemblyIdentity {attribute} {identity.get(attribute)!r}, "
                     f"expected {value!r}")
        if not identity.get("name"):
            fail("manifest assemblyIdentity without a name")
    levels = [element.get("level") for element in root.iter()
              if element.tag.endswith("}requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        fail(f"manifest execution level {levels}, expected asInvoker")
    supported = {element.get("Id", "").lower() for element in root.iter()
                 if element.tag.endswith("}supportedOS")}
    for guid, windows in SUPPORTED_OS.items():
        if guid not in supported:
            fail(f"the manifest does not declare {windows} supported")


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
    header = pe.OPTIONAL_HEADER
    if header.Subsystem != CONSOLE:
        fail(f"subsystem {header.Subsystem}, not a console program")
    for field in ("Subsystem", "OperatingSystem"):
        stated = (getattr(header, f"Major{field}Version"), getattr(header, f"Minor{field}Version"))
        if stated != MINIMUM_WINDOWS:
            fail(f"{field} version {stated[0]}.{stated[1]}, expected "
                 f"{MINIMUM_WINDOWS[0]}.{MINIMUM_WINDOWS[1]} (Windows Vista)")
    if not header.DllCharacteristics & TERMINAL_SERVER_AWARE:
        fail("not marked terminal server aware")
    for flag, what in HARDENING.items():
        if flag == HIGH_ENTROPY_VA and arch != "x64":
            continue
        if not header.DllCharacteristics & flag:
            fail(f"not marked {what}")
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
            "OriginalFilename": program, "InternalName": program[:-len(".exe")],
            "CompanyName": COMPANY, "LegalCopyright": COPYRIGHT}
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
    check_manifest(fail, pe, version, arch)

    imported = {entry.dll.decode().upper() for entry in pe.DIRECTORY_ENTRY_IMPORT}
    if imported != PROGRAM_IMPORTS[program]:
        fail(f"imports {sorted(imported)}, expected only {sorted(PROGRAM_IMPORTS[program])}")

    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    if bool(security.Size) != signed:
        fail("signed" if security.Size else "not signed")
    return failures


def check_archive(archive, version, epoch, source, signed=False):
    """Every way the archive differs from a release of version, as text."""
    name = archive_name(version, signed)
    failures = []
    if os.path.basename(archive) != name:
        failures.append(f"the archive is named {os.path.basename(archive)}, expected {name}")
    templates = os.path.join(source, "templates")
    with zipfile.ZipFile(archive) as z:
        failures += check_entries(z, epoch) + check_sums(z) + \
            check_documents(z, source, version, name)
        for name in z.namelist():
            if name.endswith(".exe"):
                failures += check_program(name, z.read(name), version, templates, signed)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("archive")
    parser.add_argument("--version", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--source", required=True, help="the repository it was made from")
    parser.add_argument("--signed", action="store_true")
    args = parser.parse_args()
    failures = check_archive(args.archive, args.version, args.epoch, args.source, args.signed)
    for failure in failures:
        print(failure)
    print(f"{args.archive}: {'ok' if not failures else f'{len(failures)} problems'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
