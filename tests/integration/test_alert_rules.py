"""The shipped Prometheus alerting rules (docs/badge.rules.yml) read by the
real tools, as they are.

promtool check rules accepts the file. promtool test rules runs them over
series named and labelled as node_exporter's textfile collector serves
them (taken from a real scrape of files badge-status wrote on the fake
platform) and as windows_exporter names them (both of its names for the
file's modification time, and both forms of its file label): a protected
host, a host not protected from the start (the alert after 5 minutes, not
before), a file no longer written (the alert once it is more than 5
minutes old), a stale file of another name (no alert). Then a real
Prometheus loads the rules and scrapes two node_exporters: the host whose
badge is a warning has BadgeNotProtected pending and the protected one
none, and once the protected host's file is dated 10 minutes back,
BadgeMetricsStale fires for it.
"""
import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import monitoring_peers  # noqa: E402
from monitoring_peers import report  # noqa: E402

RULES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                     "badge.rules.yml")
PROMETHEUS = "/usr/bin/prometheus"
WINDOWS_FILE = r"C:\Program Files\windows_exporter\textfile_inputs\badge.prom"


def promtool(*arguments, cwd=None):
    result = subprocess.run([monitoring_peers.PROMTOOL, *arguments], capture_output=True,
                            timeout=120, cwd=cwd)
    return result.returncode, (result.stdout + result.stderr).decode(errors="replace").strip()


def selector(name, labels):
    """A series in promtool's notation; label values quoted as Go quotes
    them, which JSON's quoting is."""
    inside = ",".join(f"{key}={json.dumps(value)}" for key, value in sorted(labels.items()))
    return f"{name}{{{inside}}}"


def served_labels(fake_host, work):
    """What node_exporter serves for the protected host's file: the labels
    of badge_state{badge="protected"} and of the file's mtime series."""
    folder = os.path.join(work, "served")
    os.makedirs(folder)
    result = subprocess.run([fake_host, "protected", "--prometheus",
                             os.path.join(folder, "badge.prom")], capture_output=True, timeout=60)
    if result.returncode != 0:
        raise SystemExit(f"fake_host_status: exit {result.returncode}, {result.stderr!r}")
    with monitoring_peers.NodeExporter(folder) as exporter:
        samples = exporter.scrape()
    mtimes = [key for key in samples if key.startswith("node_textfile_mtime_seconds{")]
    if 'badge_state{badge="protected"}' not in samples or len(mtimes) != 1:
        raise SystemExit(f"node_exporter served {sorted(samples)}")
    # 'node_textfile_mtime_seconds{file="/..."}': the file label as served.
    file_label = json.loads(mtimes[0][len('node_textfile_mtime_seconds{file='):-1])
    return file_label


def alert(name, instance, annotations, **labels):
    return {"exp_labels": dict({"severity": "warning", "instance": instance, "job": "badge"},
                               **labels),
            "exp_annotations": annotations}


def unit_tests(file_label):
    """promtool's unit tests of the rules; time() is the evaluation time,
    from 0, so a file written each minute has the minute as its mtime."""
    def badge(instance, values):
        return {"series": selector("badge_state", {"badge": "protected", "instance": instance,
                                                   "job": "badge"}), "values": values}

    def mtime(metric, instance, values, file=file_label):
        return {"series": selector(metric, {"file": file, "instance": instance, "job": "badge"}),
                "values": values}

    node, windows = "node_textfile_mtime_seconds", "windows_textfile_mtime_seconds"
    series = [
        badge("fine", "1x15"), mtime(node, "fine", "0+60x15"),
        badge("warning", "0x15"), mtime(node, "warning", "0+60x15"),
        # Written at 0, 1 and 2 minutes, then no more.
        badge("stopped", "1x15"), mtime(node, "stopped", "0 60 120 120x12"),
        mtime(windows, "win", "0 60 120 120x12", file=WINDOWS_FILE),
        mtime(windows, "win-old", "0x15", file="badge.prom"),
        mtime("windows_textfile_mtime_timestamp_seconds", "win-new", "0 60 120 120x12",
              file=WINDOWS_FILE),
        mtime(node, "other", "0x15", file=file_label.replace("badge.prom", "other.prom")),
    ]
    not_protected = {"summary": "The protection badge on warning is not the protected one",
                     "description": "badge_state names the badge shown; run badge-status.exe "
                                    "on the host for the reason."}

    def stale(instance, file, ago):
        return alert("BadgeMetricsStale", instance,
                     {"summary": f"The badge metrics of {instance} are more than 5 minutes old",
                      "description": f"{file} was last written {ago} ago; check the task that "
                                     "runs badge-status.exe --prometheus."},
                     file=file)

    return {
        "rule_files": [os.path.abspath(RULES)],
        "evaluation_interval": "1m",
        "tests": [{
            "interval": "1m",
            "input_series": series,
            "alert_rule_test": [
                {"eval_time": "4m", "alertname": "BadgeNotProtected", "exp_alerts": []},
                {"eval_time": "6m", "alertname": "BadgeNotProtected",
                 "exp_alerts": [alert("BadgeNotProtected", "warning", not_protected,
                                      badge="protected")]},
                {"eval_time": "7m", "alertname": "BadgeMetricsStale",
                 "exp_alerts": [stale("win-old", "badge.prom", "7m 0s")]},
                {"eval_time": "8m", "alertname": "BadgeMetricsStale",
                 "exp_alerts": [stale("stopped", file_label, "6m 0s"),
                                stale("win", WINDOWS_FILE, "6m 0s"),
                                stale("win-new", WINDOWS_FILE, "6m 0s"),
                                stale("win-old", "badge.prom", "8m 0s")]},
            ],
        }],
    }


class Prometheus:
    """A private Prometheus on 127.0.0.1 that scrapes the given targets
    every second and evaluates the rules every second."""

    def __init__(self, work, targets):
        self.work = work
        self.targets = targets  # instance name: port
        self.port = monitoring_peers.free_port()
        self.process = None

    def __enter__(self):
        os.makedirs(self.work)
        jobs = "".join(
            f"  - job_name: {name}\n    static_configs:\n"
            f"      - targets: ['127.0.0.1:{port}']\n        labels: {{host: {name}}}\n"
            for name, port in self.targets.items())
        config = os.path.join(self.work, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    f"rule_files:\n  - {json.dumps(os.path.abspath(RULES))}\n"
                    f"scrape_configs:\n{jobs}")
        with open(os.path.join(self.work, "prometheus.out"), "wb") as out:
            self.process = subprocess.Popen(
                [PROMETHEUS, f"--config.file={config}",
                 f"--storage.tsdb.path={os.path.join(self.work, 'data')}",
                 f"--web.listen-address=127.0.0.1:{self.port}"],
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while True:
            try:
                if len(self.api("rules")["groups"]) == 1:
                    return self
            except OSError:
                pass
            if self.process.poll() is not None or time.monotonic() > deadline:
                monitoring_peers.stop(self.process)
                with open(os.path.join(self.work, "prometheus.out"), errors="replace") as f:
                    raise SystemExit(f"Prometheus did not load the rules: {f.read()[-3000:]}")
            time.sleep(0.2)

    def __exit__(self, *exc):
        monitoring_peers.stop(self.process)

    def api(self, path):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/api/v1/{path}",
                                    timeout=10) as r:
            return json.load(r)["data"]

    def alerts(self):
        """{(alert name, host): state} of every alert pending or firing."""
        return {(a["labels"]["alertname"], a["labels"].get("host")): a["state"]
                for a in self.api("alerts")["alerts"]}

    def wait_for(self, want, timeout=60):
        """Waits until the alerts are want; returns what they were last."""
        deadline = time.monotonic() + timeout
        while True:
            seen = self.alerts()
            if seen == want or time.monotonic() > deadline:
                return seen
            time.sleep(0.5)


def real_prometheus(fake_host, work):
    problems = []
    folders = {host: os.path.join(work, f"textfile-{host}")
               for host in ("protected", "not_enabled")}
    for host, folder in folders.items():
        os.makedirs(folder)
        result = subprocess.run([fake_host, host, "--prometheus",
                                 os.path.join(folder, "badge.prom")], capture_output=True,
                                timeout=60)
        if result.returncode not in (0, 1):
            return [f"fake_host_status {host}: exit {result.returncode}, {result.stderr!r}"]
    with contextlib.ExitStack() as stack:
        exporters = {host: stack.enter_context(monitoring_peers.NodeExporter(folder))
                     for host, folder in folders.items()}
        prometheus = stack.enter_context(Prometheus(
            os.path.join(work, "prometheus"),
            {host: exporter.port for host, exporter in exporters.items()}))
        want = {("BadgeNotProtected", "not_enabled"): "pending"}
        seen = prometheus.wait_for(want)
        if seen != want:
            problems.append(f"with both files fresh: alerts {seen}, expected {want}")
        # The protected host's file, as a task that stopped 10 minutes ago
        # left it.
        stale = time.time() - 600
        os.utime(os.path.join(folders["protected"], "badge.prom"), (stale, stale))
        want = {("BadgeNotProtected", "not_enabled"): "pending",
                ("BadgeMetricsStale", "protected"): "firing"}
        seen = prometheus.wait_for(want)
        if seen != want:
            problems.append(f"with the protected host's file 10 minutes old: alerts {seen}, "
                            f"expected {want}")
    return problems


def main(fake_host):
    failures = []
    work = tempfile.mkdtemp(prefix="badge-alert-rules-")
    try:
        code, said = promtool("check", "rules", RULES)
        report(failures, "promtool check rules",
               [] if code == 0 and "SUCCESS: 2 rules found" in said else [said])

        file_label = served_labels(fake_host, work)
        tests = os.path.join(work, "badge.rules.test.yml")
        with open(tests, "w") as f:
            json.dump(unit_tests(file_label), f, indent=1)  # JSON is YAML
        code, said = promtool("test", "rules", tests)
        report(failures, f"promtool test rules (node_exporter's file label {file_label!r})",
               [] if code == 0 else [said])

        report(failures, "Prometheus evaluates the rules on node_exporter's series",
               real_prometheus(fake_host, work))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        raise SystemExit(f"failed: {failures}")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
