#!/usr/bin/python3
"""A live run watched through the real chain, on loopback: Debian's node
exporter reads the OpenMetrics file that latency-stats -follow replaces, with
its text-file collector, and Prometheus scrapes the exporter every second
while the logs grow for about ten seconds. A range query must show
latency_messages at three or more distinct increasing values, the last equal
to the final JSON report's count. Exit 0 when it does, else 1 with why. The
servers are started here, on free ports of 127.0.0.1, and stopped at the end.

    check_live_chain.py LATENCY_STATS GENERATOR
"""
import ctypes
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

WRITING_SECONDS = 10
CHUNKS = 40


def die_with_us():
    """In a child before it runs: it ends with this script, however the
    script ends, so that no server is left running behind a killed test."""
    pr_set_pdeathsig = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(pr_set_pdeathsig, signal.SIGTERM)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url):
    with urllib.request.urlopen(url, timeout=5) as response:
        return response.read().decode()


def wait_until_up(url, process, what):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if process.poll() is not None:
            sys.exit(f"{what} ended with status {process.returncode}")
        try:
            get(url)
            return
        except OSError:
            time.sleep(0.1)
    sys.exit(f"{what} did not answer at {url}")


def feed(logs, paths):
    """Each log appended to its path in CHUNKS pieces over WRITING_SECONDS."""
    for i in range(CHUNKS):
        for log, path in zip(logs, paths):
            with open(path, "ab") as out:
                out.write(log[len(log) * i // CHUNKS:len(log) * (i + 1) // CHUNKS])
        time.sleep(WRITING_SECONDS / CHUNKS)


def main():
    stats, generator = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="live-chain.")
    servers = []
    try:
        subprocess.run([generator, "-messages", "20000", "-seed", "4", "-output-dir", f"{work}/gen"],
                       check=True, stdout=subprocess.DEVNULL)
        textfiles = f"{work}/textfiles"
        os.mkdir(textfiles)
        exporter_port, prometheus_port = free_port(), free_port()
        servers.append(subprocess.Popen(
            ["/usr/bin/prometheus-node-exporter", f"--web.listen-address=127.0.0.1:{exporter_port}",
             "--collector.disable-defaults", "--collector.textfile",
             f"--collector.textfile.directory={textfiles}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_us))
        with open(f"{work}/prometheus.yml", "w") as config:
            config.write("global:\n  scrape_interval: 1s\n"
                         f"scrape_configs:\n  - job_name: latency\n    static_configs:\n"
                         f"      - targets: ['127.0.0.1:{exporter_port}']\n")
        servers.append(subprocess.Popen(
            ["/usr/bin/prometheus", f"--config.file={work}/prometheus.yml", f"--storage.tsdb.path={work}/data",
             f"--web.listen-address=127.0.0.1:{prometheus_port}", "--log.level=error"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_us))
        api = f"http://127.0.0.1:{prometheus_port}"
        wait_until_up(f"http://127.0.0.1:{exporter_port}/metrics", servers[0], "the node exporter")
        wait_until_up(f"{api}/-/ready", servers[1], "Prometheus")

        logs = [open(f"{work}/gen/raw-{i}.jsonl", "rb").read() for i in range(2)]
        paths = [f"{work}/a.jsonl", f"{work}/b.jsonl"]
        begin = time.time()
        follow = subprocess.Popen(
            [stats, "-follow", "-every", "1s", "-idle", "3s", "-json", "-openmetrics", f"{textfiles}/latency.prom",
             "-input", paths[0], "-input", paths[1]],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=die_with_us)
        feed(logs, paths)
        out, err = follow.communicate(timeout=120)
        if follow.returncode != 0:
            sys.exit(f"latency-stats -follow ended with status {follow.returncode}: {err.decode()}")
        final = json.loads(out)["messages"]
        time.sleep(3)  # a scrape or two of the final file

        query = urllib.parse.urlencode({"query": "latency_messages", "start": f"{begin:.3f}",
                                        "end": f"{time.time():.3f}", "step": "1s"})
        answer = json.loads(get(f"{api}/api/v1/query_range?{query}"))
        series = answer["data"]["result"]
        if len(series) != 1:
            sys.exit(f"expected one latency_messages series, got {len(series)}: {answer}")
        values = [int(float(value)) for _, value in series[0]["values"]]
        distinct = [v for i, v in enumerate(values) if i == 0 or v != values[i - 1]]
        if len(distinct) < 3 or distinct != sorted(set(distinct)) or distinct[-1] != final:
            sys.exit(f"latency_messages went {distinct}; wanted 3 or more increasing values ending at {final}")
        errors = get(f"http://127.0.0.1:{exporter_port}/metrics")
        if "node_textfile_scrape_error 0" not in errors:
            sys.exit("the node exporter could not read the file:\n" + errors)
        print(f"latency_messages went {distinct}")
    finally:
        for server in servers:
            server.terminate()
        for server in servers:
            try:
                server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
