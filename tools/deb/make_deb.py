#!/usr/bin/env python3
"""Packs the Debian package OUT/badge_VERSION_ARCH.deb from a native build
(the release preset, built with Debian's flags by make deb): the two programs under /usr/lib/badge, badge-status
also as a command (/usr/bin/badge-status, with its manual page), an Apache
configuration in /etc/apache2/conf-available and an nginx snippet in
/etc/nginx/snippets, both conffiles and neither enabled, the Linux
administrator's guide, the copyright and the changelog. VERSION is the one
the build was configured with (its generated badge_version.h). Every entry
is dated SOURCE_DATE_EPOCH (the last commit's time) and owned by root, so
that one source gives the same package.

    make_deb.py --build build/release --source . --out dist --epoch SECONDS
"""
import argparse
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The one reader of a build's version, shared with the release archive's packer.
sys.path.insert(0, os.path.join(HERE, "..", "release"))
from make_dist import build_version  # noqa: E402
MAINTAINER = "The protection badge authors <maintainers@badge.invalid>"
DESCRIPTION = """\
Description: web badge telling whether the host's ClamAV protects it
 A CGI and FastCGI program for web servers (Apache, nginx through fcgiwrap,
 lighttpd) that answers with an animated GIF badge saying whether the host
 is protected: ClamAV's database recorded and less than 46 days old, and
 clamd running with a database loaded. badge-status reports each step of
 what the badge finds, for the administrator and for monitoring systems
 (Nagios --check, Prometheus textfile metrics).
"""


def fail(message):
    print(f"make_deb: {message}", file=sys.stderr)
    sys.exit(1)


def put(root, path, data, mode=0o644):
    target = os.path.join(root, path.lstrip("/"))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as f:
        f.write(data)
    os.chmod(target, mode)
    return target


def read(path):
    with open(path, "rb") as f:
        return f.read()


def gzipped(data):
    """gzip -9n: no name and no time in the header."""
    return gzip.compress(data, compresslevel=9, mtime=0)


def put_program(root, path, program):
    """The program stripped as Debian's packaging tools strip one: its
    debugging symbols, .comment and .note sections go."""
    target = put(root, path, read(program), 0o755)
    subprocess.run(["strip", "--remove-section=.comment", "--remove-section=.note",
                    "--strip-unneeded", target], check=True)
    return target


def shared_library_depends(program, architecture):
    """The Depends line dpkg-shlibdeps gives for program's shared libraries
    (the badge is linked statically; badge-status links the C and C++
    libraries). dpkg-shlibdeps reads a debian/control; a bare one is made."""
    work = tempfile.mkdtemp(prefix="badge-shlibdeps-")
    try:
        os.makedirs(os.path.join(work, "debian"))
        with open(os.path.join(work, "debian", "control"), "w") as f:
            f.write("Source: badge\n\nPackage: badge\nArchitecture: any\n")
        result = subprocess.run(["dpkg-shlibdeps", "-O", "-e", os.path.abspath(program)],
                                cwd=work, capture_output=True, text=True)
        if result.returncode != 0:
            fail(f"dpkg-shlibdeps: {result.stderr.strip()}")
        found = re.search(r"^shlibs:Depends=(.*)$", result.stdout, re.M)
        return found.group(1).strip() if found else ""
    finally:
        shutil.rmtree(work, ignore_errors=True)


def changelog(version, epoch):
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(epoch))
    return (f"badge ({version}) unstable; urgency=medium\n\n"
            f"  * Release {version}: the badge for Linux hosts with ClamAV.\n\n"
            f" -- {MAINTAINER}  {date}\n").encode()


def copyright_file(source):
    """The machine-readable copyright: the project's MIT licence, and the
    GCC runtime libraries and GNU C library that the statically linked
    badge holds."""
    licence = read(os.path.join(source, "LICENSE")).decode()
    holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.M)
    if not holder:
        fail("no copyright line in LICENSE")
    body = licence.split(holder.group(0), 1)[1].strip()
    mit = "\n".join(" " + line if line.strip() else " ." for line in body.splitlines())
    return f"""Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: badge

Files: *
Copyright: {holder.group(1)}
License: Expat
{mit}

Files: usr/lib/badge/badge
Copyright: Free Software Foundation, Inc.
License: GPL-3+ with GCC-exception-3.1 and LGPL-2.1+
 The badge is linked statically: it holds code of the GCC runtime libraries
 (libstdc++, libgcc; GPL version 3 or later with version 3.1 of the GCC
 Runtime Library Exception) and of the GNU C Library (LGPL version 2.1 or
 later), as Debian builds them.
 .
 On Debian systems, the complete texts are in
 /usr/share/common-licenses/GPL-3 and /usr/share/common-licenses/LGPL-2.1;
 the exception is in /usr/share/doc/libstdc++6/copyright (package
 libstdc++6) and /usr/share/doc/gcc-12-base/copyright.
""".encode()


def control(version, architecture, depends, installed_kb):
    lines = [f"Package: badge", f"Version: {version}", f"Architecture: {architecture}",
             f"Maintainer: {MAINTAINER}", f"Installed-Size: {installed_kb}"]
    if depends:
        lines.append(f"Depends: {depends}")
    lines += ["Recommends: clamav-daemon",
              "Suggests: apache2 | nginx | lighttpd, fcgiwrap",
              "Section: web", "Priority: optional",
              "Homepage: https://badge.invalid/"]
    return ("\n".join(lines) + "\n" + DESCRIPTION).encode()


def installed_size(root):
    total = 0
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                total += os.path.getsize(path)
    return (total + 1023) // 1024


def md5sums(root):
    lines = []
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if relative.startswith("etc/") or os.path.islink(path):
                continue  # conffiles have their own sums in dpkg's status
            lines.append(f"{hashlib.md5(read(path)).hexdigest()}  {relative}\n")
    return "".join(sorted(lines, key=lambda line: line[34:])).encode()


def stamp(root, epoch):
    for folder, names, files in os.walk(root):
        for name in names + files:
            os.utime(os.path.join(folder, name), (epoch, epoch), follow_symlinks=False)
    os.utime(root, (epoch, epoch))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the release preset's build folder")
    parser.add_argument("--source", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--epoch", default="", help="SOURCE_DATE_EPOCH")
    args = parser.parse_args()
    epoch = int(args.epoch) if args.epoch else int(time.time())
    version = build_version(args.build)
    architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                  text=True, check=True).stdout.strip()
    programs = {name: os.path.join(args.build, folder, name)
                for folder, name in (("badge", "badge"), ("badge_status", "badge-status"))}
    for path in programs.values():
        if not os.access(path, os.X_OK):
            fail(f"{path} is not built (cmake --build --preset release)")

    root = tempfile.mkdtemp(prefix="badge-deb-")
    try:
        os.chmod(root, 0o755)
        put_program(root, "usr/lib/badge/badge", programs["badge"])
        status = put_program(root, "usr/lib/badge/badge-status", programs["badge-status"])
        os.makedirs(os.path.join(root, "usr/bin"))
        os.symlink("../lib/badge/badge-status", os.path.join(root, "usr/bin/badge-status"))
        manual = read(os.path.join(HERE, "badge-status.1")).replace(b"@VERSION@", version.encode())
        put(root, "usr/share/man/man1/badge-status.1.gz", gzipped(manual))
        put(root, "usr/share/doc/badge/copyright", copyright_file(args.source))
        put(root, "usr/share/doc/badge/changelog.gz", gzipped(changelog(version, epoch)))
        put(root, "usr/share/doc/badge/linux.md.gz",
            gzipped(read(os.path.join(args.source, "docs", "linux.md"))))
        put(root, "usr/share/lintian/overrides/badge",
            read(os.path.join(HERE, "lintian-overrides")))
        conffiles = ["/etc/apache2/conf-available/badge.conf", "/etc/nginx/snippets/badge.conf"]
        put(root, conffiles[0], read(os.path.join(HERE, "apache-badge.conf")))
        put(root, conffiles[1], read(os.path.join(HERE, "nginx-badge.conf")))
        for folder, names, _ in os.walk(root):
            for name in names:
                os.chmod(os.path.join(folder, name), 0o755)

        depends = shared_library_depends(status, architecture)
        meta = os.path.join(root, "DEBIAN")
        put(root, "DEBIAN/md5sums", md5sums(root))
        put(root, "DEBIAN/control", control(version, architecture, depends, installed_size(root)))
        put(root, "DEBIAN/conffiles", "".join(c + "\n" for c in conffiles).encode())
        for script in ("prerm", "postrm"):
            put(root, f"DEBIAN/{script}", read(os.path.join(HERE, script)), 0o755)
        os.chmod(meta, 0o755)
        stamp(root, epoch)

        os.makedirs(args.out, exist_ok=True)
        package = os.path.join(args.out, f"badge_{version}_{architecture}.deb")
        environment = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, package],
                       check=True, env=environment, stdout=subprocess.DEVNULL)
        print(package)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
