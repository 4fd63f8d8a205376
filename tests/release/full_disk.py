#!/usr/bin/env python3
"""make_dist.py on a full disk: a tmpfs of 64 KiB mounted for the test, and
builds whose programs (incompressible, 256 KiB each) cannot fit in it. The
run must end with exit status 1 and one line "make_dist: ..." on standard
error, no traceback, and leave nothing in the folder: no archive and no
.part file.

Mounting needs root; elsewhere the test is skipped (exit status 77) and says
why.

Usage: full_disk.py --source ROOT --version V
"""
import argparse
import os
import subprocess
import sys
import tempfile

SKIPPED = 77


def fake_build(root, version):
    """A build directory as make_dist.py reads it: the generated version
    header and the two programs."""
    os.makedirs(os.path.join(root, "generated"))
    with open(os.path.join(root, "generated", "badge_version.h"), "w") as f:
        f.write(f'#define BADGE_VERSION "{version}"\n')
    for program in ("badge/badge.exe", "badge_status/badge-status.exe"):
        path = os.path.join(root, program)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(os.urandom(256 * 1024))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("skipped: mounting the small tmpfs needs root")
        return SKIPPED
    with tempfile.TemporaryDirectory() as work:
        disk = os.path.join(work, "disk")
        os.makedirs(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            print(f"skipped: this machine lets root mount no tmpfs ({mounted.stderr.strip()})")
            return SKIPPED
        try:
            for arch in ("x86", "x64"):
                fake_build(os.path.join(work, arch), args.version)
            run = subprocess.run(
                ["/usr/bin/python3", os.path.join(args.source, "tools", "release", "make_dist.py"),
                 "--x86", os.path.join(work, "x86"), "--x64", os.path.join(work, "x64"),
                 "--source", args.source, "--out", disk, "--epoch", "1767225600"],
                stdin=subprocess.DEVNULL, capture_output=True, text=True)
            left = sorted(os.listdir(disk))
        finally:
            subprocess.run(["umount", disk])
    failures = []
    lines = run.stderr.splitlines()
    if run.returncode != 1:
        failures.append(f"exit status {run.returncode}, expected 1")
    if len(lines) != 1 or not lines[0].startswith("make_dist: "):
        failures.append(f"standard error {run.stderr!r}, expected one make_dist: line")
    if "Traceback" in run.stderr:
        failures.append("a traceback")
    if left:
        failures.append(f"left in the folder: {left}")
    for failure in failures:
        print(failure)
    print(f"full disk: {lines[0] if lines else 'no line'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
