#!/usr/bin/env python3
"""Each check of check_archive.py fails on an archive made without its
part. From a release archive that passes, each case below makes a copy
missing one part (an entry, a section a document refers to, a document
speaking only of the archive, a licence text, a header flag, the manifest
or one of its entries, a version string), with SHA256SUMS made
to agree with what the copy holds, so that only the part taken away is
wrong, and the checker must name that part.

Usage: checker_refuses.py --archive ZIP --source ROOT --version V --epoch-from ROOT
(the archive's dates are the last commit's of the repository at ROOT)
"""
import argparse
import hashlib
import os
import shutil
import sys
import tempfile
import zipfile

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_archive import TERMINAL_SERVER_AWARE, check_archive  # noqa: E402
from release_run import commit_time  # noqa: E402


def without(name):
    def change(entries):
        del entries[name]
    return change


def edit_text(name, old, new):
    def change(entries):
        text = entries[name]
        if old.encode() not in text:
            raise SystemExit(f"{name} has no {old!r} to change")
        entries[name] = text.replace(old.encode(), new.encode(), 1)
    return change


def cut_paragraphs(name, after, before):
    """Takes out what lies between the paragraph that begins with after and
    the one that begins with before (a licence text, say)."""
    def change(entries):
        text = entries[name].decode("ascii")
        start, end = text.find(after), text.find(before)
        if start < 0 or end < start:
            raise SystemExit(f"{name} has no {after!r} before {before!r}")
        start = text.index("\r\n\r\n", start) + 4
        entries[name] = (text[:start] + text[end:]).encode("ascii")
    return change


def edit_program(name, edit):
    def change(entries):
        pe = pefile.PE(data=entries[name])
        edit(pe)
        entries[name] = bytes(pe.write())
    return change


def patch_program(name, old, new):
    """Replaces bytes of a program (the manifest, a version string) by as
    many others."""
    def change(entries):
        assert len(old) == len(new)
        if old not in entries[name]:
            raise SystemExit(f"{name} has no {old!r}")
        entries[name] = entries[name].replace(old, new, 1)
    return change


def old_subsystem(pe):
    pe.OPTIONAL_HEADER.MajorSubsystemVersion = 4


def old_os(pe):
    pe.OPTIONAL_HEADER.MajorOperatingSystemVersion = 5
    pe.OPTIONAL_HEADER.MinorOperatingSystemVersion = 1


def not_terminal_server_aware(pe):
    pe.OPTIONAL_HEADER.DllCharacteristics &= ~TERMINAL_SERVER_AWARE


def no_data_execution_prevention(pe):
    pe.OPTIONAL_HEADER.DllCharacteristics &= ~0x100


def no_manifest(pe):
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == 24:
            kind.struct.Name = 25  # a type no loader reads a manifest from


def utf16(text):
    return text.encode("utf-16-le")


CASES = [
    ("no install guide", without("INSTALL.txt"), "no INSTALL.txt"),
    ("no troubleshooting guide", without("TROUBLESHOOTING.txt"), "no TROUBLESHOOTING.txt"),
    ("the guide's link to the troubleshooting guide, which is not there",
     without("TROUBLESHOOTING.txt"),
     "INSTALL.txt: names TROUBLESHOOTING.txt, which the archive does not hold"),
    ("no monitoring guide", without("MONITORING.txt"), "no MONITORING.txt"),
    ("no alerting rules", without("badge.rules.yml"), "no badge.rules.yml"),
    ("no Nagios definitions", without("badge-nagios.cfg"), "no badge-nagios.cfg"),
    ("Windows line ends in the Nagios definitions",
     edit_text("badge-nagios.cfg", "\n", "\r\n"), "badge-nagios.cfg: not ASCII with LF"),
    ("no licence", without("LICENSE"), "no LICENSE"),
    ("no notices", without("THIRD-PARTY-NOTICES.txt"), "no THIRD-PARTY-NOTICES.txt"),
    ("no sums", without("SHA256SUMS"), "no SHA256SUMS"),
    ("a program missing", without("x64/badge-status.exe"), "entries"),
    ("a section the guide refers to, gone",
     edit_text("TROUBLESHOOTING.txt", "## What the badge says", "## What it says"),
     'INSTALL.txt: refers to a section "What the badge says"'),
    ("a section the troubleshooting table refers to, gone",
     edit_text("INSTALL.txt", "**Which account runs the badge.**", "**Accounts.**"),
     'TROUBLESHOOTING.txt: refers to a section "Which account runs the badge"'),
    ("a step the troubleshooting table refers to, gone",
     edit_text("INSTALL.txt", "\r\n4. Allow it", "\r\nAllow it"),
     "TROUBLESHOOTING.txt: refers to step 4"),
    ("a document pointing into the repository",
     edit_text("INSTALL.txt", "this guide (`INSTALL.txt`)", "this guide (`docs/install.md`)"),
     "INSTALL.txt: names docs/install.md"),
    ("a document naming no version",
     edit_text("INSTALL.txt", "badge-1", "badge-VERSION-windows.zip badge-1"),
     "INSTALL.txt: says VERSION"),
    ("a guide speaking of the native build",
     edit_text("INSTALL.txt", "Nothing else goes beside it",
               "The native build needs nothing else beside it"),
     "INSTALL.txt: speaks of the native build"),
    ("a guide naming the native program by its Unix path",
     edit_text("TROUBLESHOOTING.txt", "`badge-status --version` prints",
               "`/usr/local/bin/badge-status --version` prints"),
     "TROUBLESHOOTING.txt: speaks of a program of the native build by its Unix path"),
    ("a guide speaking of the project's tests",
     edit_text("MONITORING.txt", "## The check line", "## The check line the tests show"),
     "MONITORING.txt: speaks of the project's tests"),
    ("a guide speaking of the fake platform",
     edit_text("MONITORING.txt", "## The metrics", "## The metrics of the fake platform"),
     "MONITORING.txt: speaks of the tests' fake platform"),
    ("a repository-only marker mistyped",
     edit_text("INSTALL.txt", "Nothing else goes beside it",
               "<!-- repository-only -->\r\nNothing else goes beside it"),
     "INSTALL.txt: holds a Markdown comment"),
    ("a guide running curl where PowerShell takes it for another command",
     edit_text("INSTALL.txt", "curl.exe -s -D -", "curl -s -D -"),
     "INSTALL.txt: runs curl without .exe"),
    ("Unix line ends", edit_text("TROUBLESHOOTING.txt", "\r\n", "\n"),
     "TROUBLESHOOTING.txt: a line end that is not CR LF"),
    ("a licence that is not MIT", edit_text("LICENSE", "MIT License", "Any License"),
     "LICENSE is not the MIT licence"),
    ("a notice that names nothing linked",
     edit_text("THIRD-PARTY-NOTICES.txt", "Linked from: ", "Taken from: "),
     'THIRD-PARTY-NOTICES.txt: the notice "1. GCC runtime libraries: libstdc++, libgcc" names '
     "no library"),
    ("a notice with a copyright line and no licence text",
     cut_paragraphs("THIRD-PARTY-NOTICES.txt", "Copyright (c) 2011-2016 mingw-w64 project",
                    "Its header pthread.h"),
     'THIRD-PARTY-NOTICES.txt: the notice "4. mingw-w64 winpthreads": "Copyright (c) '
     '2011-2016 mingw-w64 project" is followed by no licence text'),
    ("subsystem version 4", edit_program("x86/badge.exe", old_subsystem),
     "x86/badge.exe: Subsystem version 4.0"),
    ("OS version 5.1", edit_program("x64/badge-status.exe", old_os),
     "x64/badge-status.exe: OperatingSystem version 5.1"),
    ("not terminal server aware", edit_program("x86/badge-status.exe", not_terminal_server_aware),
     "x86/badge-status.exe: not marked terminal server aware"),
    ("no data execution prevention",
     edit_program("x64/badge.exe", no_data_execution_prevention),
     "x64/badge.exe: not marked NX_COMPAT"),
    ("no manifest", edit_program("x64/badge.exe", no_manifest),
     "x64/badge.exe: manifest resources []"),
    ("a manifest asking for another execution level",
     patch_program("x86/badge.exe", b'"asInvoker"', b'"asInvokeR"'),
     "x86/badge.exe: manifest execution level ['asInvokeR']"),
    ("a manifest without Windows 8.1",
     patch_program("x86/badge.exe", b"{1f676c76-", b"{1f676c77-"),
     "x86/badge.exe: the manifest does not declare Windows 8.1 supported"),
    ("a manifest without its assembly identity",
     patch_program("x64/badge-status.exe", b"<assemblyIdentity ", b"<assemblyIdentitY "),
     "x64/badge-status.exe: the manifest does not begin with its assemblyIdentity"),
    ("a manifest naming another processor",
     patch_program("x64/badge.exe", b'processorArchitecture="amd64"',
                   b'processorArchitecture="arm64"'),
     "x64/badge.exe: manifest assemblyIdentity processorArchitecture 'arm64'"),
    ("no CompanyName", patch_program("x64/badge.exe", utf16("CompanyName"), utf16("CompanyNamX")),
     "x64/badge.exe: version resource CompanyName None"),
    ("no LegalCopyright",
     patch_program("x86/badge-status.exe", utf16("LegalCopyright"), utf16("LegalCopyrighX")),
     "x86/badge-status.exe: version resource LegalCopyright None"),
]


def remake(source, target, change):
    """A copy of the archive at source with change applied to its entries
    (name -> bytes) and SHA256SUMS made to agree, same order and dates."""
    with zipfile.ZipFile(source) as z:
        infos = z.infolist()
        entries = {info.filename: z.read(info) for info in infos}
    change(entries)
    if "SHA256SUMS" in entries:
        entries["SHA256SUMS"] = "".join(
            f"{hashlib.sha256(data).hexdigest()}  {name}\n"
            for name, data in entries.items() if name != "SHA256SUMS").encode()
    with zipfile.ZipFile(target, "w") as z:
        for info in infos:
            if info.filename in entries:
                z.writestr(info, entries[info.filename], compress_type=zipfile.ZIP_DEFLATED)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--archive", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--epoch-from", required=True)
    args = parser.parse_args()
    args.epoch = commit_time(args.epoch_from)
    failures = []
    passed = check_archive(args.archive, args.version, args.epoch, args.source)
    if passed:
        failures.append(f"the archive itself does not pass: {passed}")
    with tempfile.TemporaryDirectory() as work:
        for case, change, expected in CASES:
            folder = os.path.join(work, str(len(os.listdir(work))))
            os.makedirs(folder)
            copy = os.path.join(folder, os.path.basename(args.archive))
            remake(args.archive, copy, change)
            said = check_archive(copy, args.version, args.epoch, args.source)
            if not any(expected in line for line in said):
                failures.append(f"{case}: the checker did not say {expected!r}; it said {said}")
            else:
                print(f"{case}: refused")
        renamed = os.path.join(work, "badge-0.9.9-windows.zip")
        shutil.copy(args.archive, renamed)
        if not any("the archive is named" in line
                   for line in check_archive(renamed, args.version, args.epoch, args.source)):
            failures.append("an archive under another name passed")
    for failure in failures:
        print(failure)
    print("checker: " + ("every case refused" if not failures else f"{len(failures)} problems"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
