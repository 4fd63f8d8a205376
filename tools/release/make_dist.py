#!/usr/bin/env python3
"""Packs the release archive dist/badge-VERSION-windows.zip from the two
Windows builds: INSTALL.txt, TROUBLESHOOTING.txt and MONITORING.txt
(docs/install.md, docs/troubleshooting.md and docs/monitoring.md, see
shipped_docs.py), LICENSE,
THIRD-PARTY-NOTICES.txt, the monitoring configurations badge.rules.yml and
badge-nagios.cfg (from docs/, as they are), SHA256SUMS of every other file,
and x86/ and x64/ with badge.exe and badge-status.exe each.

The archive is reproducible: its entries come in a fixed order, all dated
with the given time (the last commit's, SOURCE_DATE_EPOCH), with one fixed file
mode and nothing of the machine that packed them. VERSION is the one the builds
were configured with (their generated badge_version.h), which must agree.

With --sign-pkcs12 and --sign-password-file every .exe is signed with
Authenticode (osslsigncode) before it is summed and packed, and the archive
is named badge-VERSION-windows-signed.zip. The password stays in its file:
osslsigncode reads it from there itself, so it is on no command line, in no
output and in no file we write. With --sign-timestamp-url as well, every
signature is stamped by that RFC 3161 time-stamp authority, so that it
still verifies after the certificate has expired.

Whatever fails, the run ends with one line "make_dist: ..." on standard
error and exit status 1, and leaves no archive, whole or in part.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shipped_docs import DocumentError, archive_name, shipped_files  # noqa: E402

PROGRAMS = ("badge.exe", "badge-status.exe")
# The archive's folders, x86 (i686, the one to install) first, and where
# each program lies in a build directory.
ARCHITECTURES = ("x86", "x64")
BUILT_AT = {"badge.exe": "badge/badge.exe", "badge-status.exe": "badge_status/badge-status.exe"}


def fail(message):
    print(f"make_dist: {message}", file=sys.stderr)
    sys.exit(1)


def build_version(build):
    """The version a build was configured with."""
    header = os.path.join(build, "generated", "badge_version.h")
    try:
        with open(header) as f:
            found = re.search(r'^#define BADGE_VERSION "([^"]+)"$', f.read(), re.M)
    except OSError as error:
        fail(f"{build} is not a configured build ({error})")
    if not found:
        fail(f"no BADGE_VERSION in {header}")
    return found.group(1)


def sign(path, pkcs12, password_file, timestamp_url):
    """Signs the program at path in place (SHA-256 Authenticode), stamped by
    the RFC 3161 authority at timestamp_url when one is given."""
    signed = path + ".signed"
    command = ["osslsigncode", "sign", "-pkcs12", pkcs12, "-readpass", password_file,
               "-h", "sha256", "-n", "Protection badge", "-in", path, "-out", signed]
    if timestamp_url:
        command += ["-ts", timestamp_url]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
    if result.returncode != 0:
        # osslsigncode's own words; it never prints the password it read.
        fail(f"osslsigncode could not sign {os.path.basename(path)}: "
             f"{' / '.join(result.stderr.decode(errors='replace').strip().splitlines())}")
    os.replace(signed, path)


def write_zip(archive, entries, epoch):
    """entries: (name, bytes) in the order they go in. Written to a
    temporary file first, so that a failed run leaves no half archive."""
    date_time = time.gmtime(max(epoch, 315532800))[:6]  # zip dates start in 1980
    temporary = archive + ".part"
    try:
        with zipfile.ZipFile(temporary, "w") as z:
            for name, data in entries:
                info = zipfile.ZipInfo(name, date_time=date_time)
                info.compress_type = zipfile.ZIP_DEFLATED
                # The same plain mode for every file, whatever the packing
                # machine's umask: readable by all when unpacked on Unix.
                info.create_system = 3
                info.external_attr = 0o100644 << 16
                z.writestr(info, data, compresslevel=9)
        os.replace(temporary, archive)
    except OSError as error:
        # A full disk or a folder we may not write: the half-written file
        # goes, and the reason is the one line we print.
        try:
            os.remove(temporary)
        except OSError:
            pass
        fail(f"cannot write {archive}: {error.strerror or error}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--x86", required=True, help="the i686 Windows build directory")
    parser.add_argument("--x64", required=True, help="the x86_64 Windows build directory")
    parser.add_argument("--source", required=True,
                        help="the repository, whose documents, LICENSE and notices go in")
    parser.add_argument("--out", required=True, help="directory the archive goes into")
    parser.add_argument("--epoch", default=os.environ.get("SOURCE_DATE_EPOCH", ""),
                        help="date of every entry, seconds since 1970 (SOURCE_DATE_EPOCH)")
    parser.add_argument("--sign-pkcs12", default="")
    parser.add_argument("--sign-password-file", default="")
    parser.add_argument("--sign-timestamp-url", default="",
                        help="an RFC 3161 time-stamp authority (optional)")
    args = parser.parse_args()

    if not args.epoch.isdigit():
        fail("no date for the entries: give SOURCE_DATE_EPOCH (the last commit's time)")
    if bool(args.sign_pkcs12) != bool(args.sign_password_file):
        fail("signing needs both SIGN_PKCS12 and SIGN_PASSWORD_FILE")
    if args.sign_timestamp_url and not args.sign_pkcs12:
        fail("SIGN_TIMESTAMP_URL stamps signatures: it needs SIGN_PKCS12 and SIGN_PASSWORD_FILE")
    for given in (args.sign_pkcs12, args.sign_password_file):
        if given and not os.path.isfile(given):
            fail(f"no such file: {given}")

    builds = {"x86": args.x86, "x64": args.x64}
    versions = {arch: build_version(build) for arch, build in builds.items()}
    if versions["x86"] != versions["x64"]:
        fail(f"the builds disagree on the version: {versions}")
    version = versions["x86"]

    signed = bool(args.sign_pkcs12)
    try:
        documents = shipped_files(args.source, version, signed)
    except DocumentError as error:
        fail(str(error))
    programs = []
    with tempfile.TemporaryDirectory() as staging:
        for arch in ARCHITECTURES:
            for program in PROGRAMS:
                built = os.path.join(builds[arch], BUILT_AT[program])
                try:
                    with open(built, "rb") as f:
                        data = f.read()
                except OSError as error:
                    fail(f"{arch}/{program} is not built ({error})")
                if args.sign_pkcs12:
                    staged = os.path.join(staging, f"{arch}-{program}")
                    with open(staged, "wb") as f:
                        f.write(data)
                    sign(staged, args.sign_pkcs12, args.sign_password_file,
                         args.sign_timestamp_url)
                    with open(staged, "rb") as f:
                        data = f.read()
                programs.append((f"{arch}/{program}", data))

    summed = documents + programs
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in summed)
    files = documents + [("SHA256SUMS", sums.encode())] + programs

    archive = os.path.join(args.out, archive_name(version, signed))
    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as error:
        fail(f"cannot make {args.out}: {error.strerror or error}")
    write_zip(archive, files, int(args.epoch))
    with open(archive, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    stamped = " and time-stamped" if args.sign_timestamp_url else ""
    print(f"{archive}: {len(files)} files{', signed' + stamped if signed else ''}, "
          f"sha256 {digest}")


if __name__ == "__main__":
    main()
