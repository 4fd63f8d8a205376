"""One Wine prefix for the Windows tests: its registry, the stand-in scanner
service and the programs run in it, with the badge's CGI header and the
registry value the badge reads. The scenarios, the manifest test and the
signed-archive test each start their programs through it."""
import datetime
import os
import shutil
import struct
import subprocess
import time
import zoneinfo

HEADER = b"Content-type: Image/gif\r\n\r\n"
KEY = r"HKLM\SOFTWARE\Tarvolin\Ostrovane\Virus Defs\LastUpdate"
VALUE = "SystemTime"
ZONE = "Pacific/Kiritimati"  # UTC+14, the farthest from UTC there is
REMOVE_ATTEMPTS = 5


class Host:
    """One Wine prefix, its registry, its scanner service and the badge."""

    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.prefix = os.path.join(self.work, "prefix")
        self.log = os.path.join(self.work, "service.log")
        # A UTF-8 locale, so that Wine reads paths and variables outside
        # ASCII as UTF-8 whatever the caller's locale is.
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", TZ=ZONE,
                        LANG="C.UTF-8")
        self.service = None

    def execute(self, command, timeout=120, extra_env=None, **kwargs):
        """Runs a command with its output in files, not pipes: Wine starts
        background services that inherit the streams and would hold a pipe
        open long after the command ended. extra_env adds variables."""
        env = dict(self.env, **(extra_env or {}))
        with open(os.path.join(self.work, "out"), "w+b") as out, \
             open(os.path.join(self.work, "err"), "w+b") as err:
            completed = subprocess.run(command, env=env, stdout=out, stderr=err,
                                       stdin=subprocess.DEVNULL, timeout=timeout, **kwargs)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(command, completed.returncode, out.read(),
                                               err.read())

    def wine(self, *command, check=True):
        result = self.execute(["wine", *command])
        if check and result.returncode != 0:
            raise SystemExit(f"wine {' '.join(command)} failed ({result.returncode}): "
                             f"{result.stderr.decode(errors='replace')}")
        return result

    def make_prefix(self):
        """A new prefix in an empty work folder. A server an earlier run of
        this prefix left behind (one started with -p lives until it is
        ended, and an interrupted run never ends it) still runs that run's
        services and programs and writes the registry into the prefix as it
        ends, so it is ended first; then the folder is removed, with every
        error kept, a few times if something still writes into it."""
        self.end_server()
        problems = []
        for attempt in range(REMOVE_ATTEMPTS):
            if attempt:
                time.sleep(attempt)
                self.end_server()
            problems = self.remove_work()
            if not os.path.lexists(self.work):
                break
        else:
            left = []
            for folder, _, files in os.walk(self.work):
                left += [os.path.join(folder, name) for name in files][:10 - len(left)]
            raise SystemExit(f"cannot empty {self.work} for a new Wine prefix after "
                             f"{REMOVE_ATTEMPTS} attempts: {'; '.join(problems[-5:])}; "
                             f"still there: {left or 'folders only'}")
        os.makedirs(self.work)
        if self.execute(["wineboot", "-i"], timeout=300).returncode != 0:
            raise SystemExit(f"wineboot could not make the prefix {self.prefix}")
        # The server that made the prefix ends by itself once wineboot's
        # services have; then one for the whole run, so that every wine
        # command starts fast.
        try:
            self.execute(["wineserver", "-w"], timeout=300)
        except subprocess.TimeoutExpired:
            raise SystemExit(f"the Wine server that made {self.prefix} did not end within "
                             "300 s") from None
        if self.execute(["wineserver", "-p"]).returncode != 0:
            raise SystemExit("the Wine server did not start")

    def end_server(self):
        """Ends this prefix's Wine server, if one runs, and with it every
        Wine process of the prefix, and waits until it has gone. Its output
        goes nowhere: the work folder may be about to be removed."""
        if not os.path.isdir(self.prefix):
            return
        quiet = dict(env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        try:
            subprocess.run(["wineserver", "-k"], timeout=60, **quiet)
            subprocess.run(["wineserver", "-w"], timeout=60, **quiet)
        except subprocess.TimeoutExpired:
            raise SystemExit(f"the Wine server of {self.prefix} did not end within 60 s") \
                from None

    def remove_work(self):
        """Removes the work folder; gives what could not be removed and why
        (a file already gone is no problem)."""
        problems = []

        def note(_, path, error):
            if not isinstance(error[1], FileNotFoundError):
                problems.append(f"{path}: {error[1]}")
        shutil.rmtree(self.work, onerror=note)
        return problems

    def close(self):
        self.stop_service()
        self.end_server()

    # --- registry -----------------------------------------------------------
    def clear(self):
        for view in ("/reg:32", "/reg:64"):
            self.wine("reg", "delete", KEY, "/f", view, check=False)
        self.wine("reg", "delete", r"HKCU\Software\Wine", "/v", "Version", "/f", check=False)

    def record(self, data, view, kind="REG_BINARY"):
        text = data.hex() if kind == "REG_BINARY" else data
        self.wine("reg", "add", KEY, "/v", VALUE, "/t", kind, "/d", text, "/f", f"/reg:{view}")

    def windows98(self):
        self.wine("reg", "add", r"HKCU\Software\Wine", "/v", "Version", "/d", "win98", "/f")

    # --- scanner service ----------------------------------------------------
    def start_service(self, mode):
        self.stop_service()
        said = os.path.join(self.work, "service.out")
        with open(said, "wb") as out:
            self.service = subprocess.Popen(["wine", self.args.service, mode, self.log],
                                            env=self.env, stdout=out,
                                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while True:
            with open(said, "rb") as f:
                if f.read().startswith(b"listening"):
                    return
            if self.service.poll() is not None or time.monotonic() > deadline:
                raise SystemExit(f"the scanner service did not start in mode {mode}")
            time.sleep(0.02)

    def stop_service(self):
        if self.service:
            self.service.kill()
            self.service.wait(timeout=30)
            self.service = None

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def forget_requests(self):
        if os.path.exists(self.log):
            os.remove(self.log)

    # --- the badge ------------------------------------------------------------
    def run_badge(self, command_line=None, program=None, options=(), extra_env=None):
        """Runs the badge (or another program) directly, or through the
        launcher with the given command line; options follow either;
        extra_env adds environment variables."""
        program = program or self.args.badge
        if command_line is None:
            command = [program, *options]
        else:
            command = [self.args.launcher, self.windows_path(program),
                       " ".join([command_line, *options])]
        before = datetime.datetime.now(datetime.timezone.utc)
        started = time.monotonic()
        result = self.execute(["wine", *command], extra_env=extra_env)
        elapsed = time.monotonic() - started
        after = datetime.datetime.now(datetime.timezone.utc)
        return result, before, after, elapsed

    def windows_path(self, path):
        return self.wine_output("winepath", "-w", path)

    def wine_output(self, *command):
        return self.wine(*command).stdout.decode().strip()


def local_now():
    return datetime.datetime.now(zoneinfo.ZoneInfo(ZONE)).replace(tzinfo=None)


def record_bytes(when, month=None):
    """A SYSTEMTIME of a local time, little-endian, day of week included."""
    return struct.pack("<8H", when.year, month if month is not None else when.month,
                       (when.weekday() + 1) % 7, when.day, when.hour, when.minute, when.second,
                       when.microsecond // 1000)
