"""Real monitoring systems for the tests of badge-status --check and
--prometheus: Nagios 4 as a private instance (its own configuration, spool
and sockets in a work directory, run in the foreground by the test, never
as the installed daemon), optionally with the shipped object definitions
(docs/badge-nagios.cfg) on top of Debian's sample objects and resource
file, an NRPE daemon for their check_nrpe command, promtool, and
node_exporter's textfile collector on 127.0.0.1. Each is started by the
test and stopped after."""
import grp
import os
import pwd
import re
import shutil
import socket
import subprocess
import time
import urllib.request

NAGIOS = "/usr/sbin/nagios4"
NRPE = "/usr/sbin/nrpe"
# Debian's sample object files and resource file ($USER1$, the plugin
# folder where check_nrpe lies), which the shipped definitions build on as
# they would on an administrator's Nagios.
SAMPLE_OBJECTS = tuple(f"/etc/nagios4/objects/{name}.cfg"
                       for name in ("commands", "contacts", "timeperiods", "templates"))
SAMPLE_RESOURCES = "/etc/nagios4/resource.cfg"
SHIPPED_DEFINITIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                   "docs", "badge-nagios.cfg")
# The service the shipped definitions give every host of their host group.
SHIPPED_SERVICE = "Protection badge"
SHIPPED_HOSTGROUP = "badge-hosts"
PROMTOOL = "/usr/bin/promtool"
NODE_EXPORTER = "/usr/bin/prometheus-node-exporter"
HOST = "badgehost"
STATES = {0: "OK", 1: "WARNING", 2: "CRITICAL", 3: "UNKNOWN"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(process):
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=20)


class Nagios:
    """Nagios 4 with one host and a service per command line; check() runs
    one service's check at once (a forced check through the external
    command file) and returns what Nagios recorded for it."""

    def __init__(self, work, commands, shipped_hosts=None):
        self.work = os.path.abspath(work)
        self.commands = commands  # service name: command line
        # host name: address, for hosts of the shipped definitions' host
        # group; with any, Nagios loads those definitions as they are.
        self.shipped_hosts = shipped_hosts or {}
        self.process = None

    def __enter__(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(os.path.join(self.work, "checkresults"))
        self.write_configuration()
        with open(os.path.join(self.work, "nagios.out"), "wb") as out:
            self.process = subprocess.Popen([NAGIOS, self.path("nagios.cfg")], stdout=out,
                                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                            cwd=self.work)
        deadline = time.monotonic() + 30
        while not (os.path.exists(self.path("nagios.cmd")) and os.path.exists(self.path("status.dat"))):
            if self.process.poll() is not None or time.monotonic() > deadline:
                with open(self.path("nagios.out"), errors="replace") as f:
                    raise SystemExit(f"Nagios did not start: {f.read()[-2000:]}")
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        stop(self.process)

    def path(self, name):
        return os.path.join(self.work, name)

    def write_configuration(self):
        settings = {
            "log_file": self.path("nagios.log"),
            "cfg_file": self.path("objects.cfg"),
            "object_cache_file": self.path("objects.cache"),
            "precached_object_file": self.path("objects.precache"),
            "status_file": self.path("status.dat"),
            "status_update_interval": "1",
            "nagios_user": pwd.getpwuid(os.getuid()).pw_name,
            "nagios_group": grp.getgrgid(os.getgid()).gr_name,
            "check_external_commands": "1",
            "command_file": self.path("nagios.cmd"),
            "query_socket": self.path("nagios.qh"),
            "lock_file": self.path("nagios.lock"),
            "temp_file": self.path("nagios.tmp"),
            "temp_path": self.work,
            "check_result_path": self.path("checkresults"),
            "check_workers": "2",
            "use_syslog": "0",
            "retain_state_information": "0",
            "enable_notifications": "0",
            "enable_flap_detection": "0",
            "interval_length": "60",
            "service_check_timeout": "60",
            "illegal_macro_output_chars": "`~$&|'\"<>",
        }
        with open(self.path("nagios.cfg"), "w") as f:
            f.writelines(f"{key}={value}\n" for key, value in settings.items())
            if self.shipped_hosts:
                f.write(f"resource_file={SAMPLE_RESOURCES}\n")
                f.writelines(f"cfg_file={os.path.abspath(name)}\n"
                             for name in SAMPLE_OBJECTS + (SHIPPED_DEFINITIONS,))
        always = "\n".join(f"  {day} 00:00-24:00" for day in
                           ("sunday", "monday", "tuesday", "wednesday", "thursday", "friday",
                            "saturday"))
        objects = [
            f"define timeperiod {{\n  timeperiod_name always\n  alias always\n{always}\n}}",
            "define command {\n  command_name nothing\n  command_line /bin/true\n}",
            "define contact {\n  contact_name nobody\n  host_notifications_enabled 0\n"
            "  service_notifications_enabled 0\n  host_notification_period always\n"
            "  service_notification_period always\n  host_notification_options n\n"
            "  service_notification_options n\n  host_notification_commands nothing\n"
            "  service_notification_commands nothing\n}",
            f"define host {{\n  host_name {HOST}\n  address 127.0.0.1\n  check_command nothing\n"
            "  max_check_attempts 1\n  check_period always\n  active_checks_enabled 0\n"
            "  contacts nobody\n  notification_period always\n  notification_interval 0\n}",
        ]
        for name, address in self.shipped_hosts.items():
            objects.append(f"define host {{\n  host_name {name}\n  address {address}\n"
                           f"  hostgroups {SHIPPED_HOSTGROUP}\n  check_command nothing\n"
                           "  max_check_attempts 1\n  check_period always\n"
                           "  active_checks_enabled 0\n  contacts nobody\n"
                           "  notification_period always\n  notification_interval 0\n}")
        for name, command_line in self.commands.items():
            # ";" starts a comment in Nagios's object files and "$" a macro.
            if ";" in command_line or "$" in command_line:
                raise SystemExit(f"command line not usable in Nagios: {command_line!r}")
            objects.append(f"define command {{\n  command_name {name}\n"
                           f"  command_line {command_line}\n}}")
            # A day between scheduled checks: only the test's forced checks run.
            objects.append(f"define service {{\n  host_name {HOST}\n"
                           f"  service_description {name}\n  check_command {name}\n"
                           "  max_check_attempts 1\n  check_interval 1440\n  retry_interval 1440\n"
                           "  check_period always\n  contacts nobody\n"
                           "  notification_period always\n  notification_interval 0\n}")
        with open(self.path("objects.cfg"), "w") as f:
            f.write("\n".join(objects) + "\n")

    def status(self, name, host=HOST):
        """The service's entry of status.dat as a dictionary, or None."""
        try:
            with open(self.path("status.dat"), errors="replace") as f:
                text = f.read()
        except FileNotFoundError:
            return None
        for block in re.findall(r"servicestatus \{\n(.*?)\n\s*\}", text, re.S):
            fields = dict(line.strip().split("=", 1) for line in block.splitlines() if "=" in line)
            if fields.get("service_description") == name and fields.get("host_name") == host:
                return fields
        return None

    def check(self, name, timeout=90, host=HOST):
        """Forces one check of the service now and waits for its result:
        (state word, plugin output, performance data) as Nagios recorded
        them."""
        before = self.status(name, host) or {}
        last = int(before.get("last_check", "0"))
        # Checks are stamped in whole seconds: start in a later one than
        # the last check, so that the new result is told from the old.
        while int(time.time()) <= last:
            time.sleep(0.05)
        now = int(time.time())
        with open(self.path("nagios.cmd"), "w") as f:
            f.write(f"[{now}] SCHEDULE_FORCED_SVC_CHECK;{host};{name};{now}\n")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            fields = self.status(name, host) or {}
            if fields.get("has_been_checked") == "1" and int(fields.get("last_check", "0")) >= now:
                return (STATES.get(int(fields["current_state"]), fields["current_state"]),
                        fields.get("plugin_output", ""), fields.get("performance_data", ""))
            if self.process.poll() is not None:
                raise SystemExit(f"Nagios ended with {self.process.returncode}")
            time.sleep(0.1)
        raise SystemExit(f"Nagios recorded no check of {name} within {timeout} s")


class Nrpe:
    """An NRPE daemon on 127.0.0.1 and a free port, in the foreground, that
    runs command_line for check_nrpe's command check_badge (the name
    NSClient++'s script has in the monitoring guide). NRPE refuses to run as
    root: started by root it drops to nobody, so the program it runs must be
    one that nobody may read and run. address() is what a Nagios host
    definition's address becomes, the port with check_nrpe's -p, so that
    the shipped command line is used as it is."""

    def __init__(self, work, command_line):
        self.work = os.path.abspath(work)
        self.command_line = command_line
        self.port = free_port()
        self.process = None

    def __enter__(self):
        os.makedirs(self.work, exist_ok=True)
        account = pwd.getpwnam("nobody") if os.getuid() == 0 else pwd.getpwuid(os.getuid())
        group = grp.getgrgid(account.pw_gid).gr_name
        settings = ["server_address=127.0.0.1", f"server_port={self.port}",
                    "allowed_hosts=127.0.0.1", f"nrpe_user={account.pw_name}",
                    f"nrpe_group={group}", "dont_blame_nrpe=0", "command_timeout=60",
                    "connection_timeout=60", "debug=0",
                    f"command[check_badge]={self.command_line}"]
        config = os.path.join(self.work, "nrpe.cfg")
        with open(config, "w") as f:
            f.write("\n".join(settings) + "\n")
        with open(os.path.join(self.work, "nrpe.out"), "wb") as out:
            self.process = subprocess.Popen([NRPE, "-c", config, "-f"], stdout=out,
                                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=5):
                    return self
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    stop(self.process)
                    with open(os.path.join(self.work, "nrpe.out"), errors="replace") as f:
                        raise SystemExit(f"NRPE did not start: {f.read()[-2000:]}")
                time.sleep(0.05)

    def __exit__(self, *exc):
        stop(self.process)

    def address(self):
        return f"127.0.0.1 -p {self.port}"


def promtool_check(path):
    """promtool check metrics on the file: (its exit status, what it said)."""
    with open(path, "rb") as f:
        result = subprocess.run([PROMTOOL, "check", "metrics"], stdin=f, capture_output=True,
                                timeout=60)
    return result.returncode, (result.stdout + result.stderr).decode(errors="replace").strip()


class NodeExporter:
    """node_exporter with only its textfile collector, on 127.0.0.1."""

    def __init__(self, directory):
        self.directory = directory
        self.port = free_port()
        self.process = None

    def __enter__(self):
        self.process = subprocess.Popen(
            [NODE_EXPORTER, f"--web.listen-address=127.0.0.1:{self.port}",
             "--collector.disable-defaults", "--collector.textfile",
             f"--collector.textfile.directory={self.directory}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            try:
                self.scrape()
                return self
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    stop(self.process)
                    raise SystemExit("node_exporter did not start")
                time.sleep(0.05)

    def __exit__(self, *exc):
        stop(self.process)

    def scrape(self):
        """The samples served now: {'name{labels}': 'value'}."""
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/metrics", timeout=10) as r:
            text = r.read().decode()
        samples = {}
        for line in text.splitlines():
            if line and not line.startswith("#"):
                key, _, value = line.rpartition(" ")
                samples[key] = value
        return samples


BADGES = ("protected", "not_installed", "update_now", "not_running", "not_enabled")


def program_version(command, env=None):
    """The version a badge-status command line (a list) prints for --version."""
    result = subprocess.run(command + ["--version"], capture_output=True, timeout=120, env=env,
                            stdin=subprocess.DEVNULL)
    name, _, version = result.stdout.decode(errors="replace").strip().partition(" ")
    if result.returncode != 0 or name != "badge-status" or not version:
        raise SystemExit(f"{command} --version: exit {result.returncode}, {result.stdout!r}")
    return version


def badge_problems(samples, shown, scanner_asked, update_known, version):
    """What is wrong with the badge metrics served for a host that shows
    badge shown (None: no badge can be made), written by badge-status of
    that version."""
    problems = []
    for badge in BADGES:
        want = "1" if badge == shown else "0"
        got = samples.get(f'badge_state{{badge="{badge}"}}')
        if got != want:
            problems.append(f"badge_state {badge} {got}, expected {want}")
    if samples.get("badge_template_found") != ("1" if shown else "0"):
        problems.append(f"badge_template_found {samples.get('badge_template_found')}")
    for name in ("badge_scanner_running", "badge_scanner_enabled"):
        if (name in samples) != scanner_asked:
            problems.append(f"{name} {'present' if name in samples else 'absent'}")
    updated = "badge_definitions_updated_timestamp_seconds"
    if (updated in samples) != update_known:
        problems.append(f"{updated} {samples.get(updated)}")
    if "badge_check_timestamp_seconds" not in samples:
        problems.append("no badge_check_timestamp_seconds")
    build = {key: value for key, value in samples.items() if key.startswith("badge_build_info")}
    if build != {f'badge_build_info{{version="{version}"}}': "1"}:
        problems.append(f"badge_build_info {build}, the program is {version}")
    if samples.get("node_textfile_scrape_error") != "0":
        problems.append(f"node_textfile_scrape_error {samples.get('node_textfile_scrape_error')}")
    return problems


# The option the tests' --check runs do not understand, and the one line a
# monitoring system must record for it.
UNKNOWN_OPTION = "--verbose"
UNKNOWN_LINE = 'BADGE UNKNOWN - option "--verbose" not understood'


def unknown_problems(recorded, result, line_end=b"\n"):
    """What is wrong with the check of an option not understood: what
    Nagios recorded, and the run alone (a CompletedProcess), which must
    print the UNKNOWN line and nothing on standard error, where Icinga 2
    would show it beside the line."""
    problems = []
    want = ("UNKNOWN", UNKNOWN_LINE, "")
    if recorded != want:
        problems.append(f"Nagios recorded {recorded}, expected {want}")
    if (result.returncode, result.stdout, result.stderr) != \
            (3, UNKNOWN_LINE.encode() + line_end, b""):
        problems.append(f"alone: exit status {result.returncode}, {result.stdout!r}, "
                        f"standard error {result.stderr!r}")
    return problems


def report(failures, name, problems):
    """Prints the case's outcome; a case with problems joins failures."""
    print(f"{name}: {'ok' if not problems else 'FAILED: ' + '; '.join(problems)}", flush=True)
    if problems:
        failures.append(name)
