#!/usr/bin/env python3
"""The version resource of badge.exe and badge-status.exe as Windows itself
reads it (what Explorer's Properties dialog shows): version_info.exe asks the
version API under Wine, and every line must be the project's version and the
program's own names.

Usage: version_resource.py --reader version_info.exe --version V PROGRAM.exe...
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "release"))
from check_archive import COMPANY, COPYRIGHT, DESCRIPTIONS  # noqa: E402


def expected_lines(program, version):
    name = os.path.basename(program)
    return [f"file version: {version}.0", f"product version: {version}.0",
            "file type: 1, file OS: 0x40004",  # VFT_APP, VOS_NT_WINDOWS32
            "translation: 1033, code page 1200",  # English (United States), Unicode
            f"FileDescription: {DESCRIPTIONS[name]}", "ProductName: Protection badge",
            f"FileVersion: {version}", f"ProductVersion: {version}",
            f"OriginalFilename: {name}", f"InternalName: {name[:-len('.exe')]}",
            f"CompanyName: {COMPANY}", f"LegalCopyright: {COPYRIGHT}"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reader", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    failed = 0
    for program in args.programs:
        result = subprocess.run(["wine", args.reader, program], stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=120)
        lines = result.stdout.decode(errors="replace").splitlines()
        want = expected_lines(program, args.version)
        if result.returncode != 0 or lines != want:
            failed = 1
            print(f"{program}: exit status {result.returncode}")
            for got, expected in zip(lines + [""] * len(want), want + [""] * len(lines)):
                print(f"  {'ok ' if got == expected else 'BAD'} {got!r} (expected {expected!r})")
        else:
            print(f"{os.path.basename(program)}: {lines[0]}, {lines[4]}")
    return failed


if __name__ == "__main__":
    sys.exit(main())
