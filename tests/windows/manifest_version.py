#!/usr/bin/env python3
"""The application manifest makes Windows report its true version to the
programs: without a supportedOS entry for Windows 8.1 and 10, the system
(and Wine, which follows it) reports 6.2 to a program from Windows 8.1 on.
In a fresh Wine prefix with fresh definitions recorded (so that badge-status
asks for the version word), badge-status.exe must report Windows NT 6.3 in
Windows 8.1 mode and 10.0 in Windows 10 mode.

Usage: manifest_version.py --status badge-status.exe --work DIR
"""
import argparse
import datetime
import os
import sys
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wine_host import Host, local_now, record_bytes  # noqa: E402

MODES = (("win81", "Windows NT 6.3 "), ("win10", "Windows NT 10.0 "))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--status", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    host = Host(types.SimpleNamespace(work=args.work, service=None))
    host.make_prefix()
    failures = []
    try:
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
    print("manifest: " + ("the true version reported" if not failures
                          else f"{len(failures)} problems"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
