#!/usr/bin/env python3
"""`make dist` with SIGN_PKCS12 and SIGN_PASSWORD_FILE signs every program
before it sums and packs them, and with SIGN_TIMESTAMP_URL stamps every
signature. Checked with a throwaway self-signed code signing certificate
made here with openssl, valid for two days, and a time-stamp authority of
our own on 127.0.0.1 (timestamp_authority.py):

- the signed archive is badge-VERSION-windows-signed.zip, made in the
  folder that holds the unsigned one, which stays as it was;
- osslsigncode verify accepts each signed .exe against that certificate and
  refuses it against another one;
- checked as at a time after the certificate's end (verify -time), each
  stamped program is still accepted, and the same program signed without a
  stamp is refused; the stamp's time lies within the certificate's life;
- the signed archive is still a release (check_archive.py) whose programs
  carry a signature, and its sums are those of the signed programs;
- the password appears in nothing make prints and in no file of the archive;
- under Wine the signed badge.exe of either architecture answers exactly the
  bytes the unsigned one does (the header and docs/badge-not-installed.gif:
  the fresh prefix has no product), and badge-status.exe --version says the
  archive's version
  (a text line, so ending in CR LF).

Usage: signed_archive.py --checkout TREE --source ROOT --work DIR --version V
(TREE is a checkout that two_checkouts.py has built.)
"""
import argparse
import calendar
import os
import re
import secrets
import subprocess
import sys
import tempfile
import time
import types
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "support"))
from check_archive import check_archive  # noqa: E402
from release_run import commit_time, finish, make_dist  # noqa: E402
from wine_host import HEADER, Host  # noqa: E402
from timestamp_authority import Authority  # noqa: E402

# The "Mon DD HH:MM:SS YYYY GMT" times of openssl and osslsigncode.
OPENSSL_TIME = "%b %d %H:%M:%S %Y GMT"


def openssl_time(text):
    return calendar.timegm(time.strptime(re.sub(r"\s+", " ", text.strip()), OPENSSL_TIME))


def certificate_life(certificate):
    """(start, end) of a certificate, seconds since 1970."""
    said = run(["openssl", "x509", "-noout", "-startdate", "-enddate", "-in", certificate])
    fields = dict(line.split("=", 1) for line in said.stdout.decode().splitlines())
    return openssl_time(fields["notBefore"]), openssl_time(fields["notAfter"])


def run(command, **kwargs):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, **kwargs)


def make_certificate(work, name, password):
    """A key and self-signed code signing certificate (PEM) and both in a
    PKCS#12 file under password; returns (certificate, pkcs12)."""
    key, certificate, pkcs12 = (os.path.join(work, f"{name}.{kind}")
                                for kind in ("key", "pem", "p12"))
    made = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                "-out", certificate, "-days", "2", "-subj", f"/CN={name}",
                "-addext", "extendedKeyUsage=codeSigning",
                "-addext", "keyUsage=critical,digitalSignature,keyCertSign"])
    if made.returncode != 0:
        raise SystemExit(f"openssl req failed: {made.stderr.decode()}")
    password_file = os.path.join(work, f"{name}.password")
    with open(os.open(password_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(password + "\n")
    packed = run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", certificate,
                  "-out", pkcs12, "-passout", f"file:{password_file}"])
    if packed.returncode != 0:
        raise SystemExit(f"openssl pkcs12 failed: {packed.stderr.decode()}")
    return certificate, pkcs12, password_file


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--checkout", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    failures = []
    authority = Authority(os.path.join(args.work, "authority")).start()
    with tempfile.TemporaryDirectory(dir=args.work) as keys:
        password = "pw-" + secrets.token_hex(12)
        certificate, pkcs12, password_file = make_certificate(keys, "badge test signer", password)
        stranger, _, _ = make_certificate(keys, "someone else", "pw-" + secrets.token_hex(12))

        out = os.path.join(args.checkout, "dist")
        unsigned = os.path.join(out, f"badge-{args.version}-windows.zip")
        with open(unsigned, "rb") as f:
            unsigned_bytes = f.read()
        epoch = commit_time(args.source)
        try:
            said = make_dist(args.checkout, epoch, f"SIGN_PKCS12={pkcs12}",
                             f"SIGN_PASSWORD_FILE={password_file}",
                             f"SIGN_TIMESTAMP_URL={authority.url}")
        finally:
            authority.stop()
        print(said.strip().splitlines()[-1])
        if password in said:
            failures.append("make dist printed the password")
        if authority.answered != 4:
            failures.append(f"the time-stamp authority answered {authority.answered} queries, "
                            "expected one for each of the four programs")

        signed = os.path.join(out, f"badge-{args.version}-windows-signed.zip")
        with open(unsigned, "rb") as f:
            if f.read() != unsigned_bytes:
                failures.append("the signed archive replaced the unsigned one")
        failures += check_archive(signed, args.version, epoch, args.source, signed=True)

        # The same programs signed without a stamp, packed by make_dist.py
        # alone from the builds make dist left.
        plain = os.path.join(args.work, "unstamped")
        packed = run(["/usr/bin/python3", os.path.join(args.source, "tools", "release",
                                                      "make_dist.py"),
                      "--x86", os.path.join(args.checkout, "build", "mingw32"),
                      "--x64", os.path.join(args.checkout, "build", "mingw"),
                      "--source", args.source, "--out", plain, "--epoch", str(epoch),
                      "--sign-pkcs12", pkcs12, "--sign-password-file", password_file])
        if packed.returncode != 0:
            raise SystemExit(f"make_dist.py without a stamp failed: {packed.stderr.decode()}")
        unstamped = os.path.join(plain, f"badge-{args.version}-windows-signed.zip")

        start, end = certificate_life(certificate)
        after_end = end + 86400
        programs = os.path.join(args.work, "programs")
        for archive, folder in ((signed, "signed"), (unsigned, "unsigned"),
                                (unstamped, "unstamped")):
            with zipfile.ZipFile(archive) as z:
                for name in z.namelist():
                    if password.encode() in z.read(name):
                        failures.append(f"{name} holds the password")
                z.extractall(os.path.join(programs, folder))

        for arch in ("x86", "x64"):
            for program in ("badge.exe", "badge-status.exe"):
                path = os.path.join(programs, "signed", arch, program)
                trust = ["-CAfile", certificate, "-TSA-CAfile", authority.certificate]
                accepted = run(["osslsigncode", "verify", "-in", path, *trust])
                if accepted.returncode != 0:
                    failures.append(f"{arch}/{program}: osslsigncode verify refuses it: "
                                    f"{accepted.stdout.decode(errors='replace')[-400:]}")
                refused = run(["osslsigncode", "verify", "-in", path, "-CAfile", stranger,
                               "-TSA-CAfile", authority.certificate])
                if refused.returncode == 0:
                    failures.append(f"{arch}/{program}: verified against a certificate that "
                                    "did not sign it")
                later = run(["osslsigncode", "verify", "-in", path, *trust,
                             "-time", str(after_end)])
                if later.returncode != 0:
                    failures.append(f"{arch}/{program}: the stamped signature is refused after "
                                    "the certificate's end: "
                                    f"{later.stdout.decode(errors='replace')[-400:]}")
                stamp = re.search(r"Timestamp time: (.+)", accepted.stdout.decode(errors="replace"))
                if not stamp:
                    failures.append(f"{arch}/{program}: no time stamp in its signature")
                elif not start <= openssl_time(stamp.group(1)) <= end:
                    failures.append(f"{arch}/{program}: stamped at {stamp.group(1)}, outside "
                                    "the certificate's life")
                bare = os.path.join(programs, "unstamped", arch, program)
                if run(["osslsigncode", "verify", "-in", bare, *trust]).returncode != 0:
                    failures.append(f"unstamped {arch}/{program}: refused while the "
                                    "certificate is valid")
                if run(["osslsigncode", "verify", "-in", bare, *trust,
                        "-time", str(after_end)]).returncode == 0:
                    failures.append(f"unstamped {arch}/{program}: accepted after the "
                                    "certificate's end")

    with open(os.path.join(args.source, "docs", "badge-not-installed.gif"), "rb") as f:
        expected = HEADER + f.read()
    host = Host(types.SimpleNamespace(work=os.path.join(args.work, "wine"), service=None))
    host.make_prefix()
    try:
        for arch in ("x86", "x64"):
            answers = {}
            for folder in ("unsigned", "signed"):
                answer = host.execute(["wine", os.path.join(programs, folder, arch, "badge.exe")])
                answers[folder] = answer.stdout
                if (answer.returncode, answer.stderr) != (0, b""):
                    failures.append(f"{folder} {arch}/badge.exe: exit status "
                                    f"{answer.returncode}, standard error {answer.stderr!r}")
            if answers["unsigned"] != expected:
                failures.append(f"unsigned {arch}/badge.exe: not the header and "
                                "docs/badge-not-installed.gif")
            if answers["signed"] != answers["unsigned"]:
                failures.append(f"signed {arch}/badge.exe answers other bytes than the "
                                "unsigned one")
            version = host.execute(["wine", os.path.join(programs, "signed", arch,
                                                         "badge-status.exe"), "--version"])
            # Its report is text: a Windows console line end.
            if (version.returncode, version.stdout) != \
                    (0, f"badge-status {args.version}\r\n".encode()):
                failures.append(f"signed {arch}/badge-status.exe --version: exit status "
                                f"{version.returncode}, {version.stdout!r}")
    finally:
        host.close()
    return finish(failures, "signed archive", "verified, the same answers")


if __name__ == "__main__":
    sys.exit(main())
