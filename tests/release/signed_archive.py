#!/usr/bin/env python3
"""`make dist` with SIGN_PKCS12 and SIGN_PASSWORD_FILE signs every program
before it sums and packs them. Checked with a throwaway self-signed code
signing certificate made here with openssl:

- osslsigncode verify accepts each signed .exe against that certificate and
  refuses it against another one;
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
import os
import secrets
import subprocess
import sys
import tempfile
import types
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "windows"))
from check_archive import check_archive  # noqa: E402
from release_run import commit_time, finish, make_dist  # noqa: E402
from scenarios import HEADER, Host  # noqa: E402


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
    with tempfile.TemporaryDirectory(dir=args.work) as keys:
        password = "pw-" + secrets.token_hex(12)
        certificate, pkcs12, password_file = make_certificate(keys, "badge test signer", password)
        stranger, _, _ = make_certificate(keys, "someone else", "pw-" + secrets.token_hex(12))

        out = os.path.join(args.work, "dist")
        epoch = commit_time(args.source)
        said = make_dist(args.checkout, epoch, f"DIST_DIR={out}", f"SIGN_PKCS12={pkcs12}",
                         f"SIGN_PASSWORD_FILE={password_file}")
        print(said.strip().splitlines()[-1])
        if password in said:
            failures.append("make dist printed the password")

        signed = os.path.join(out, f"badge-{args.version}-windows.zip")
        unsigned = os.path.join(args.checkout, "dist", f"badge-{args.version}-windows.zip")
        failures += check_archive(signed, args.version, epoch,
                                  os.path.join(args.source, "docs", "install.md"),
                                  os.path.join(args.source, "templates"), signed=True)
        programs = os.path.join(args.work, "programs")
        for archive, folder in ((signed, "signed"), (unsigned, "unsigned")):
            with zipfile.ZipFile(archive) as z:
                for name in z.namelist():
                    if password.encode() in z.read(name):
                        failures.append(f"{name} holds the password")
                z.extractall(os.path.join(programs, folder))

        for arch in ("x86", "x64"):
            for program in ("badge.exe", "badge-status.exe"):
                path = os.path.join(programs, "signed", arch, program)
                accepted = run(["osslsigncode", "verify", "-in", path, "-CAfile", certificate])
                if accepted.returncode != 0:
                    failures.append(f"{arch}/{program}: osslsigncode verify refuses it: "
                                    f"{accepted.stdout.decode(errors='replace')[-400:]}")
                refused = run(["osslsigncode", "verify", "-in", path, "-CAfile", stranger])
                if refused.returncode == 0:
                    failures.append(f"{arch}/{program}: verified against a certificate that "
                                    "did not sign it")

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
