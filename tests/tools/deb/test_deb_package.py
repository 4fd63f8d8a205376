"""The Debian package (make deb) built, checked with lintian, installed
into a throwaway root, served, removed and purged.

The throwaway root is this machine's own system seen through an overlay
(its changes go to a tmpfs), in a mount namespace of the test's own: dpkg
installs into it as into the real system, with the real apache2, nginx,
fcgiwrap and clamav-daemon packages beside it, while the real system's
files and dpkg database stay as they are, so that parallel test runs do
not meet. Inside it:

- the package installs the two programs, the manual page, the Apache
  configuration and the nginx snippet, and enables neither;
- ClamAV is set up as Debian sets it up: a database (built with sigtool)
  in /var/lib/clamav and clamd started with the clamav-daemon package's
  /etc/clamav/clamd.conf (user clamav, its socket where LocalSocket says,
  /var/run/clamav/clamd.ctl);
- with `a2enmod cgid` and `a2enconf badge`, Debian's Apache (its own
  apache2.conf and envvars, children as www-data) answers /badge with the
  protected badge, byte for byte what the native driver renders, which
  only the installed program asking that clamd can give; /badge-status
  refuses while its door is closed, and with the key that `badge-status
  --open` (the command on the PATH) prints, answers the report of the
  account www-data;
- nginx with the snippet included in a server block, through fcgiwrap
  run as www-data on Debian's socket, answers the same;
- `dpkg --remove` disables the Apache configuration again and `dpkg
  --purge` leaves nothing behind: every file of the overlay is as it was
  before the installation, but dpkg's own records and logs.

Root only (it mounts); exits 77 otherwise.

    test_deb_package.py --source DIR --work DIR --version V --renderer RENDER_BADGE
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import clamd_host  # noqa: E402
import web_servers  # noqa: E402
from monitoring_peers import stop  # noqa: E402

HEADER = b"Content-type: Image/gif\r\n\r\n"
PROTECTED = 1
# Paths whose changes a purge may leave: dpkg's own records, logs, caches
# and the run-time folders (tmpfs inside the root).
IGNORED = ("var/lib/dpkg/", "var/log/", "var/cache/", "run/", "tmp/", "var/lib/apache2/deferred")
failures = []


def check(condition, what):
    print(f"{'ok' if condition else 'FAILED'}: {what}", flush=True)
    if not condition:
        failures.append(what)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=600, **kwargs)


def build_package(args):
    """make deb into the work folder; the package's path."""
    out = os.path.join(args.work, "dist")
    result = run(["make", "-C", args.source, "deb", f"DIST_DIR={out}",
                  f"DEB_BUILD_DIR={os.path.join(args.work, 'build')}", "JOBS=8"])
    if result.returncode != 0:
        raise SystemExit(f"make deb failed:\n{result.stdout[-3000:]}{result.stderr[-3000:]}")
    architecture = run(["dpkg", "--print-architecture"]).stdout.strip()
    package = os.path.join(out, f"badge_{args.version}_{architecture}.deb")
    check(os.path.exists(package), f"make deb gives {os.path.basename(package)}")
    return package


def check_package(package):
    fields = run(["dpkg-deb", "--field", package]).stdout
    check("\nRecommends: clamav-daemon\n" in fields, "the package recommends clamav-daemon")
    listed = run(["dpkg-deb", "--info", package, "conffiles"])
    check(listed.stdout.split() == ["/etc/apache2/conf-available/badge.conf",
                                    "/etc/nginx/snippets/badge.conf"],
          f"the two configurations are conffiles ({listed.stdout.split()})")
    # lintian as a plain account: it warns when run as root. Overridden tags
    # (each explained in the package's overrides file) are not shown.
    copy = os.path.join("/tmp", f"badge-lintian-{os.getpid()}.deb")
    shutil.copy(package, copy)
    os.chmod(copy, 0o644)
    try:
        # From /: the test's own folder may be one that nobody cannot enter.
        result = run(["/usr/sbin/runuser", "-u", "nobody", "--", "lintian", "--pedantic",
                      "--fail-on", "error,warning,info,pedantic", copy], cwd="/")
    finally:
        os.unlink(copy)
    check(result.returncode == 0 and not result.stdout.strip(),
          f"lintian --pedantic finds nothing ({result.returncode}): {result.stdout.strip()}")


def snapshot(upper):
    """Every file and link in the overlay's upper layer: its content's hash
    or link target. Directories are left out (copying a file up brings its
    folders along)."""
    seen = {}
    for folder, names, files in os.walk(upper):
        for name in files + [n for n in names if os.path.islink(os.path.join(folder, n))]:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, upper)
            if relative.startswith(IGNORED):
                continue
            if os.path.islink(path):
                seen[relative] = "-> " + os.readlink(path)
            elif os.stat(path).st_mode & 0o170000 == 0o020000 and os.stat(path).st_rdev == 0:
                seen[relative] = "whiteout"
            else:
                with open(path, "rb") as f:
                    seen[relative] = hashlib.sha256(f.read()).hexdigest()
    return seen


class Root:
    """The throwaway root at merged; commands run chrooted into it."""

    def __init__(self, base):
        self.base = base
        self.upper = os.path.join(base, "upper")
        self.merged = os.path.join(base, "merged")

    def mount(self):
        os.makedirs(self.base, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2g", "tmpfs", self.base], check=True)
        for name in ("upper", "work", "merged"):
            os.makedirs(os.path.join(self.base, name))
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir=/,upperdir={self.upper},workdir={self.base}/work", self.merged],
                       check=True)
        subprocess.run(["mount", "-t", "proc", "proc", self.path("/proc")], check=True)
        subprocess.run(["mount", "--rbind", "/dev", self.path("/dev")], check=True)
        for folder in ("/run", "/tmp"):
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", self.path(folder)],
                           check=True)
        os.makedirs(self.path("/run/lock"))
        os.chmod(self.path("/run/lock"), 0o1777)

    def path(self, inside):
        """The path inside the root as seen from outside it, for paths
        without links to absolute names on the way (those would lead out of
        the root: make such paths with run)."""
        return os.path.join(self.merged, inside.lstrip("/"))

    def run(self, command, **kwargs):
        return run(["chroot", self.merged, *command], **kwargs)

    def start(self, command, log):
        out = open(self.path(log), "wb")
        process = subprocess.Popen(["chroot", self.merged, *command], stdout=out,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        out.close()
        return process


def fetch(url):
    try:
        with urllib.request.urlopen(url, timeout=60) as response:
            return response.status, response.headers.get("Content-Type", ""), response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers.get("Content-Type", ""), error.read()
    except OSError as error:
        return repr(error), "", b""


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise SystemExit(f"{what} within {seconds} s")
        time.sleep(0.1)


def protected_badges(renderer, built_at, before, after):
    """The protected badge for the database's local month/year (the root's
    /etc/localtime, as Apache's children have no TZ) at every second from
    before to after."""
    local = time.localtime(built_at)
    return {subprocess.run([renderer, str(PROTECTED), str(local.tm_year), str(local.tm_mon),
                            time.strftime("%H%M%S", time.gmtime(second))],
                           capture_output=True, check=True).stdout
            for second in range(int(before), int(after) + 1)}


def badge_answered(renderer, built_at, url, name):
    before = time.time()
    status, content_type, body = fetch(url)
    after = time.time()
    check(status == 200 and content_type.lower() == "image/gif" and
          HEADER + body in protected_badges(renderer, built_at, before, after),
          f"{name} answers the installed badge: protected ({status}, {content_type!r}, "
          f"{len(body)} bytes)")


def report_answered(root, url, name):
    """badge-status at url, asked from this host: 403 while its door is
    closed; opened with the command on the PATH (badge-status --open), the
    URL it prints shows the web server's account the protected badge. The
    door is left open: removing the package must take its grant away."""
    status, _, _ = fetch(url)
    check(status == 403, f"{name}: /badge-status refuses while its door is closed ({status})")
    opened = root.run(["badge-status", "--open", "5", "--url", url])
    keyed = [line for line in opened.stdout.splitlines() if line.startswith(url + "?key=")]
    check(opened.returncode == 0 and len(keyed) == 1,
          f"badge-status --open prints the URL with its key ({opened.returncode}: "
          f"{opened.stdout.strip()!r} {opened.stderr.strip()!r})")
    status, _, body = fetch(keyed[0] if keyed else url)
    lines = body.decode(errors="replace").splitlines()
    check(status == 200 and "account: www-data" in lines and "badge: protected" in lines,
          f"{name}: /badge-status with the door's key reports www-data's protected badge "
          f"({status}: {lines[:1]}, {[line for line in lines if line.startswith('badge:')]})")


def set_up_clamav(root, built_at):
    """A database in Debian's folder and clamd with Debian's configuration,
    in the foreground; the run-time folder its init script would make."""
    clamd_host.build_database(root.path("/var/lib/clamav"), built_at)
    root.run(["chown", "-R", "clamav:clamav", "/var/lib/clamav", "/var/log/clamav"])
    with open(root.path("/etc/clamav/clamd.conf")) as f:
        sockets = [line.split()[1] for line in f if line.startswith("LocalSocket ")]
    if not sockets:
        raise SystemExit("the machine's /etc/clamav/clamd.conf sets no LocalSocket")
    # Debian's is /var/run/clamav/clamd.ctl, through the link /var/run.
    inside = root.run(["readlink", "-m", sockets[-1]]).stdout.strip()
    root.run(["install", "-d", "-o", "clamav", "-g", "clamav", os.path.dirname(inside)])
    clamd = root.start(["/usr/sbin/clamd", "--foreground", "-c", "/etc/clamav/clamd.conf"],
                       "/tmp/clamd.out")
    socket_path = root.path(inside)
    wait_for(lambda: clamd_host.ask(socket_path, b"zPING", timeout=2) == b"PONG" or
             clamd.poll() is not None, clamd_host.START_SECONDS, "clamd answered no PONG")
    check(clamd.poll() is None, "clamd runs with Debian's clamd.conf in the throwaway root")
    return clamd


def serve_with_apache(root, renderer, built_at):
    port = web_servers.free_port()
    with open(root.path("/etc/apache2/ports.conf"), "w") as f:
        f.write(f"Listen 127.0.0.1:{port}\n")
    # Made inside the root: /var/run is a link to /run, which outside it
    # would lead to the machine's own folder.
    root.run(["mkdir", "-p", "/var/run/apache2", "/var/lock/apache2"])
    result = root.run(["a2enconf", "-q", "badge"])
    check(result.returncode == 0, f"a2enconf badge ({result.stdout}{result.stderr})")
    apache = root.start(["/bin/sh", "-c", ". /etc/apache2/envvars && "
                         "exec /usr/sbin/apache2 -DFOREGROUND"], "/tmp/apache.out")
    try:
        web_servers.wait_for_port(port, apache, root.path("/tmp"))
        badge_answered(renderer, built_at, f"http://127.0.0.1:{port}/badge", "Apache")
        report_answered(root, f"http://127.0.0.1:{port}/badge-status", "Apache")
    finally:
        stop(apache)


def serve_with_nginx(root, renderer, built_at):
    port = web_servers.free_port()
    for name in os.listdir(root.path("/etc/nginx/sites-enabled")):
        os.unlink(root.path(f"/etc/nginx/sites-enabled/{name}"))
    with open(root.path("/etc/nginx/sites-enabled/badge-test"), "w") as f:
        f.write(f"server {{\n    listen 127.0.0.1:{port};\n    include snippets/badge.conf;\n}}\n")
    wrapper = root.start(["/usr/sbin/runuser", "-u", "www-data", "--", "/usr/sbin/fcgiwrap",
                          "-f", "-s", "unix:/run/fcgiwrap.socket"], "/tmp/fcgiwrap.out")
    nginx = None
    try:
        wait_for(lambda: os.path.exists(root.path("/run/fcgiwrap.socket")) or
                 wrapper.poll() is not None, 20, "fcgiwrap made no socket")
        nginx = root.start(["/usr/sbin/nginx", "-g", "daemon off;"], "/tmp/nginx.out")
        web_servers.wait_for_port(port, nginx, root.path("/tmp"))
        badge_answered(renderer, built_at, f"http://127.0.0.1:{port}/badge",
                       "nginx with the snippet, through fcgiwrap")
        root.run(["badge-status", "--close"])
        report_answered(root, f"http://127.0.0.1:{port}/badge-status", "nginx")
    finally:
        stop(nginx)
        stop(wrapper)


def inside(args):
    """In the test's own mount namespace: the throwaway root, the package's
    life in it."""
    # The programs in the root read the local time from its /etc/localtime.
    os.environ.pop("TZ", None)
    time.tzset()
    root = Root(os.path.join(args.work, "root"))
    root.mount()
    shutil.copy(args.package, root.path("/tmp/badge.deb"))
    check(root.run(["dpkg-query", "-W", "-f", "${Status}", "badge"]).stdout.find("installed") < 0,
          "no badge package on the system before")
    # The machine's part of the set-up, before the package comes: what a
    # purge must leave is what was there then.
    root.run(["a2enmod", "-q", "cgid"])
    root.run(["a2dissite", "-q", "000-default"])
    built_at = clamd_host.days_ago(1)
    clamd = set_up_clamav(root, built_at)
    try:
        before = snapshot(root.upper)
        result = root.run(["dpkg", "-i", "/tmp/badge.deb"])
        check(result.returncode == 0, f"dpkg -i ({result.stdout[-500:]}{result.stderr[-500:]})")
        for path in ("/usr/lib/badge/badge", "/usr/lib/badge/badge-status", "/usr/bin/badge-status",
                     "/usr/share/man/man1/badge-status.1.gz", "/usr/share/doc/badge/copyright",
                     "/etc/apache2/conf-available/badge.conf", "/etc/nginx/snippets/badge.conf"):
            check(os.path.exists(root.path(path)), f"installed: {path}")
        enabled = root.run(["a2query", "-c", "badge"])
        check(enabled.returncode != 0, f"the Apache configuration is not enabled by installing "
                                       f"({enabled.stdout.strip()})")
        version = root.run(["badge-status", "--version"])
        check(version.returncode == 0 and version.stdout.strip() == f"badge-status {args.version}",
              f"badge-status on the PATH: {version.stdout.strip()!r}")
        serve_with_apache(root, args.renderer, built_at)
        serve_with_nginx(root, args.renderer, built_at)
    finally:
        stop(clamd)
    result = root.run(["dpkg", "--remove", "badge"])
    check(result.returncode == 0, f"dpkg --remove ({result.stderr[-500:]})")
    check(not os.path.lexists(root.path("/etc/apache2/conf-enabled/badge.conf")) and
          not os.path.exists(root.path("/usr/lib/badge")),
          "removed: the programs, the door's grant and their folder gone, the Apache "
          "configuration disabled")
    result = root.run(["dpkg", "--purge", "badge"])
    check(result.returncode == 0, f"dpkg --purge ({result.stderr[-500:]})")
    # The set-up's own traces: the nginx site and ports file the test wrote.
    os.unlink(root.path("/etc/nginx/sites-enabled/badge-test"))
    after = snapshot(root.upper)
    for name in set(before) | set(after):
        if before.get(name) != after.get(name) and not name.startswith(
                ("etc/nginx/sites-enabled/", "etc/apache2/ports.conf")):
            check(False, f"after the purge {name}: {after.get(name, 'absent')}, "
                         f"before: {before.get(name, 'absent')}")
    check(not os.path.exists(root.path("/etc/apache2/conf-available/badge.conf")) and
          not os.path.exists(root.path("/var/lib/apache2/conf/enabled_by_admin/badge")),
          "purged: the conffiles and Apache's record of the configuration are gone")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source")
    parser.add_argument("--work", required=True)
    parser.add_argument("--version")
    parser.add_argument("--renderer", required=True)
    parser.add_argument("--package", help="(inside the mount namespace) the package to install")
    args = parser.parse_args()
    if args.package:
        sys.exit(inside(args))
    if os.geteuid() != 0:
        print("the package test mounts a throwaway root: root only, skipped")
        sys.exit(77)
    clamd_host.require_packages()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    try:
        package = build_package(args)
        check_package(package)
        result = subprocess.run(["unshare", "--mount", "--propagation", "private",
                                 sys.executable, os.path.abspath(__file__), "--work", args.work,
                                 "--version", args.version, "--renderer", args.renderer,
                                 "--package", package], timeout=1200)
        check(result.returncode == 0, "the package's life in the throwaway root")
    finally:
        shutil.rmtree(args.work, ignore_errors=True)
    print(f"{len(failures)} failed" if failures else "all checks passed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
