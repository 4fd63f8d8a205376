#!/usr/bin/env python3
"""The application manifest as the system reads it. Its assembly identity:
an activation context made from each program's manifest resource
(manifest_identity.exe) must name the programs' assembly, type win32, the
project version in four parts and the build's processor. And it makes
Windows report its true version to the programs: without a supportedOS
entry for Windows 8.1 and 10, the system (and Wine, which follows it)
reports 6.2 to a program from Windows 8.1 on. In a fresh Wine prefix with
fresh definitions recorded (so that badge-status asks for the version
word), badge-status.exe must report Windows NT 6.3 in Windows 8.1 mode and
10.0 in Windows 10 mode.

Usage: manifest_version.py --status badge-status.exe --badge badge.exe
       --identity-reader manifest_identity.exe --version V --architecture x86|amd64
       --work DIR
"""
import argparse
import datetime
import os
import re
import sys
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wine_host import Host, local_now, record_bytes  # noqa: E402

MODES = (("win81", "Windows NT 6.3 "), ("win10", "Windows NT 10.0 "))
ASSEMBLY_NAME = "ProtectionBadge.Programs"


def identity_problems(host, reader, program, want):
    """How the identity the system reads from program's manifest differs
    from want (name and attributes)."""
    result = host.execute(["wine", reader, host.windows_path(program)])
    said = result.stdout.decode(errors="replace").strip()
    label = os.path.basename(program)
    found = re.fullmatch(r"identity: ([^,]*)((?:,\w+=\"[^\"]*\")*)", said)
    if result.returncode != 0 or not found:
        return [f"{label}: {said or 'nothing'} (exit status {result.returncode})"]
    print(f"{label}: {said}")
    seen = dict(re.findall(r'(\w+)="([^"]*)"', found.group(2)), name=found.group(1))
    return [f"{label}: assembly identity {key} {seen.get(key)!r}, expected {value!r}"
            for key, value in want.items() if seen.get(key) != value]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--status", required=True)
    parser.add_argument("--badge", required=True)
    parser.add_argument("--identity-reader", required=True)
    parser.add_argument("--version", required=True, help="the project version, three parts")
    parser.add_argument("--architecture", required=True, choices=("x86", "amd64"))
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    host = Host(types.SimpleNamespace(work=args.work, service=None))
    host.make_prefix()
    failures = []
    want = {"name": ASSEMBLY_NAME, "type": "win32", "version": f"{args.version}.0",
            "processorArchitecture": args.architecture}
    try:
        for program in (args.badge, args.status):
            failures += identity_problems(host, args.identity_reader, program, want)
        fresh = record_bytes(local_now() - datetime.timedelta(days=1))
        for view in ("32", "64"):
            host.record(fresh, view)
        for mode, expected in MODES:
            host.wine("reg", "add", r"HKCU\Software\Wine", "/v", "Version", "/d", mode, "/f")
            report = host.execute(["wine", args.status])
            lines = [line for line in report.stdout.decode(errors="replace").splitlines()
                     if line.startswith("version word:")]
            if len(lines) != 1 or expected not in lines[0]:
                failures.append(f"{mode}: {lines or 'no version word line'}, "
                                f"expected {expected.strip()}")
            else:
                print(f"{mode}: {lines[0]}")
    finally:
        host.close()
    for failure in failures:
        print(failure)
    print("manifest: " + ("the assembly identity read, the true version reported"
                          if not failures
                          else f"{len(failures)} problems"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
