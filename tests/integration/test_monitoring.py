"""badge-status read by real monitoring systems, natively.

Nagios 4, as a private instance this test starts, runs badge-status
--check as a service check for each of the five badges on the fake
platform (tests/badge_status/fake_host_status), for a missing template,
for the native build itself (nothing installed here) and for an option it
does not understand; the state and text Nagios records must be the
badge's. For three of the hosts it also runs the service of the shipped
definitions (docs/badge-nagios.cfg, loaded as they are on Debian's sample
objects), whose check_nrpe asks an NRPE daemon to run the check. The
same hosts write --prometheus files that promtool accepts and that
node_exporter's textfile collector, on 127.0.0.1, serves with the badge's
state. A write that cannot be made exits 4 and leaves nothing.
"""
import contextlib
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import monitoring_peers  # noqa: E402
from monitoring_peers import report  # noqa: E402

PERFDATA = "definitions_age_days={};45;;0"
# The preview hosts: definitions 26 days old (90 when stale), the clock
# 13:30:05 UTC; the status text as the badge draws it.
PROTECTED = "protected (Updated: 11/26 133005), definitions 26 days old, scanner running, " \
            "scanning enabled"
# The preview hosts' clocks are an hour ahead of UTC: an update stored at
# local time T was made at T less an hour, UTC.
HOST_ZONE = datetime.timezone(datetime.timedelta(hours=1))
RECENT = int(datetime.datetime(2026, 11, 5, 19, 8, 15, tzinfo=HOST_ZONE).timestamp())
STALE = int(datetime.datetime(2026, 9, 3, 8, 15, 0, tzinfo=HOST_ZONE).timestamp())
CHECKED = int(datetime.datetime(2026, 12, 2, 13, 30, 5, tzinfo=datetime.timezone.utc).timestamp())
# host: (exit status, state, text after "BADGE <state> - ", age, badge shown,
# scanner asked, the update's Unix time or None)
HOSTS = {
    "protected": (0, "OK", PROTECTED, "26", "protected", True, RECENT),
    "not_installed": (1, "WARNING", "(Not installed here): no update time recorded", "U",
                      "not_installed", False, None),
    "update_now": (1, "WARNING", "Update now: definitions 90 days old", "90", "update_now",
                   False, STALE),
    "not_running": (1, "WARNING", "(Not running here): definitions 26 days old, scanner not "
                    "running, no binding to the service could be made", "26", "not_running",
                    True, RECENT),
    "not_enabled": (1, "WARNING", "(Not enabled here): definitions 26 days old, scanner "
                    "running, the reply 0 does not say scanning is enabled (only 1 does)", "26",
                    "not_enabled", True, RECENT),
    "template_missing": (2, "CRITICAL", "the protected badge (Updated: 11/26 133005) cannot be "
                         "made: no resource #102 of type GIF in the program, the badge writes "
                         "only \"ERROR! - cannot read LUMBRAE.GIF!\" to standard error", "26",
                         None, True, RECENT),
}


# The hosts that Nagios also checks through the shipped definitions.
THROUGH_NRPE = ("protected", "update_now", "not_enabled")


def run(command, env=None):
    return subprocess.run(command, capture_output=True, timeout=60, env=env)


def main(fake_host, status_program):
    failures = []
    work = tempfile.mkdtemp(prefix="badge-monitoring-")
    try:
        textfiles = os.path.join(work, "textfile")
        os.makedirs(textfiles)
        prom = os.path.join(textfiles, "badge.prom")
        version = monitoring_peers.program_version([status_program])
        commands = {f"badge_{host}": f"{fake_host} {host} --check" for host in HOSTS}
        # The native build asks ClamAV: a clamd.conf that does not exist, so
        # that the host's own ClamAV changes nothing here.
        absent = {"BADGE_CLAMD_CONF": os.path.join(work, "absent-clamd.conf")}
        commands["badge_native"] = (f"/usr/bin/env BADGE_CLAMD_CONF={absent['BADGE_CLAMD_CONF']} "
                                    f"{status_program} --check")
        commands["badge_unknown"] = f"{status_program} --check {monitoring_peers.UNKNOWN_OPTION}"
        # The shipped definitions, loaded as they are, check these hosts
        # through check_nrpe and an NRPE daemon each, which runs a copy of
        # the fake host program that NRPE's account may run.
        os.chmod(work, 0o755)
        programs = os.path.join(work, "programs")
        os.makedirs(programs)
        nrpe_program = shutil.copy(fake_host, os.path.join(programs, "fake_host_status"))
        with contextlib.ExitStack() as stack:
            daemons = {host: stack.enter_context(monitoring_peers.Nrpe(
                           os.path.join(work, f"nrpe-{host}"), f"{nrpe_program} {host} --check"))
                       for host in THROUGH_NRPE}
            nagios = stack.enter_context(monitoring_peers.Nagios(
                os.path.join(work, "nagios"), commands,
                {f"web_{host}": daemon.address() for host, daemon in daemons.items()}))
            exporter = stack.enter_context(monitoring_peers.NodeExporter(textfiles))
            for host, (status, state, text, age, shown, asked, known) in HOSTS.items():
                problems = []
                recorded = nagios.check(f"badge_{host}")
                want = (state, f"BADGE {state} - {text}", PERFDATA.format(age))
                if recorded != want:
                    problems.append(f"Nagios recorded {recorded}, expected {want}")
                if host in THROUGH_NRPE:
                    recorded = nagios.check(monitoring_peers.SHIPPED_SERVICE, host=f"web_{host}")
                    if recorded != want:
                        problems.append(f"through the shipped definitions and NRPE, Nagios "
                                        f"recorded {recorded}, expected {want}")
                result = run([fake_host, host, "--prometheus", prom])
                if result.returncode != status or result.stdout or result.stderr:
                    problems.append(f"--prometheus: exit {result.returncode}, "
                                    f"{result.stdout + result.stderr!r}")
                code, said = monitoring_peers.promtool_check(prom)
                if code != 0:
                    problems.append(f"promtool check metrics: {said}")
                samples = exporter.scrape()
                problems += monitoring_peers.badge_problems(samples, shown, asked,
                                                            known is not None, version)
                for name, want in (("badge_definitions_updated_timestamp_seconds", known),
                                   ("badge_check_timestamp_seconds", CHECKED)):
                    # Served as floats, which hold these seconds exactly.
                    if want is not None and float(samples.get(name, "nan")) != want:
                        problems.append(f"{name} {samples.get(name)}, expected {want}")
                report(failures, f"{host}: Nagios {state}, node_exporter serves {shown}",
                       problems)

            # The native build on this host, where nothing is installed.
            problems = []
            recorded = nagios.check("badge_native")
            want = ("WARNING", "BADGE WARNING - (Not installed here): ClamAV: no update time recorded, "
                    "no usable clamd.conf", PERFDATA.format("U"))
            if recorded != want:
                problems.append(f"Nagios recorded {recorded}, expected {want}")
            result = run([status_program, "--prometheus", prom], env=dict(os.environ, **absent))
            if result.returncode != 1 or result.stdout or result.stderr:
                problems.append(f"--prometheus: exit {result.returncode}, "
                                f"{result.stdout + result.stderr!r}")
            code, said = monitoring_peers.promtool_check(prom)
            if code != 0:
                problems.append(f"promtool check metrics: {said}")
            problems += monitoring_peers.badge_problems(exporter.scrape(), "not_installed",
                                                        False, False, version)
            report(failures, "native build: Nagios WARNING, node_exporter serves not_installed",
                   problems)

            problems = monitoring_peers.unknown_problems(
                nagios.check("badge_unknown"),
                run([status_program, "--check", monitoring_peers.UNKNOWN_OPTION]))
            report(failures, "an option not understood: Nagios UNKNOWN, nothing on standard error",
                   problems)

            # Writes that cannot be made: exit 4, one line why, nothing left
            # beside the target, and the collector still serves the last file.
            problems = []
            busy = os.path.join(textfiles, "busy.prom")
            os.makedirs(os.path.join(busy, "inside"))
            for target in (busy, os.path.join(work, "no such folder", "badge.prom")):
                result = run([status_program, "--prometheus", target])
                err = result.stderr.decode(errors="replace")
                if result.returncode != 4 or result.stdout or err.count("\n") != 1 or \
                        not err.startswith("badge-status: could not "):
                    problems.append(f"{target}: exit {result.returncode}, {result.stdout!r}, "
                                    f"{err!r}")
            left = sorted(name for name in os.listdir(textfiles) if name.endswith(".tmp"))
            if left:
                problems.append(f"left behind: {left}")
            os.rmdir(os.path.join(busy, "inside"))
            os.rmdir(busy)
            problems += monitoring_peers.badge_problems(exporter.scrape(), "not_installed",
                                                        False, False, version)
            report(failures, "failed writes exit 4 and keep the served file", problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        raise SystemExit(f"failed: {failures}")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
