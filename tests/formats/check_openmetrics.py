#!/usr/bin/python3
"""Reads latency-stats' OpenMetrics file with the reference parser (the
prometheus_client package's OpenMetrics parser) and holds every sample to the
run's -json report: exit 0 when all agree, else 1 with the first difference.

    check_openmetrics.py METRICS_FILE JSON_REPORT
"""
import json
import sys
from fractions import Fraction

from prometheus_client.openmetrics.parser import text_string_to_metric_families


def shown(name):
    """A name as the file gives it: a line feed as the format's escape reads
    back, any other control character as the table writes it."""
    if name is None:
        return None
    out = []
    for ch in name:
        code = ord(ch)
        if ch == "\n":
            out.append(ch)
        elif ch in "\r\t":
            out.append({"\r": "\\r", "\t": "\\t"}[ch])
        elif code < 0x20 or code == 0x7F:
            out.append(f"\\x{code:02x}")
        elif 0x80 <= code <= 0x9F or code in (0x61C, 0x200E, 0x200F) or 0x2028 <= code <= 0x202E \
                or 0x2066 <= code <= 0x2069:
            out.append(f"\\u{code:04x}")
        else:
            out.append(ch)
    return "".join(out)


def group_key(labels):
    return (labels.get("message_type"), labels.get("route"))


def main(metrics_path, report_path):
    with open(metrics_path, encoding="utf-8") as f:
        families = list(text_string_to_metric_families(f.read()))
    with open(report_path, encoding="utf-8") as f:
        report = json.load(f)
    groups = {(shown(g.get("message_type")), shown(g.get("route"))): g for g in report["groups"]}
    checked = 0

    def expect(sample, want):
        nonlocal checked
        if want is None or Fraction(str(sample.value)) != Fraction(want):
            sys.exit(f"{sample.name}{sample.labels} = {sample.value}, the JSON says {want}")
        checked += 1

    ns = lambda v: None if v is None else Fraction(v, 10**9)
    for family in families:
        for sample in family.samples:
            group = groups[group_key(sample.labels)]
            stage = group["stages"].get(sample.labels.get("stage", ""), {})
            name = sample.name
            if name == "latency_messages":
                expect(sample, group["messages"])
            elif name in ("latency_stage_seconds", "latency_stage_signed_seconds"):
                if (name == "latency_stage_signed_seconds") != (stage["negative"] > 0):
                    sys.exit(f"{name}{sample.labels}: a stage with {stage['negative']} values below 0")
                quantile = (Fraction(sample.labels["quantile"]) if "quantile" in sample.labels
                            else Fraction(sample.labels["percentile"]) / 100)
                key = next(k for k in stage if k.startswith("p") and "_" not in k and Fraction(k[1:]) / 100 == quantile)
                expect(sample, ns(stage[key]))
            elif name == "latency_stage_seconds_count":
                expect(sample, stage["count"])
            elif name == "latency_stage_seconds_sum":
                # The JSON has no sum, but its mean is the sum over the count to the nearest ns.
                total = Fraction(str(sample.value))
                mean = total / stage["count"] if stage["count"] else 0
                if stage["count"] and abs(mean - ns(stage["mean"])) > Fraction(1, 2 * 10**9):
                    sys.exit(f"{name}{sample.labels} = {sample.value} is not the count times the JSON's mean")
                checked += 1
            elif name in ("latency_stage_min_seconds", "latency_stage_max_seconds", "latency_stage_mean_seconds"):
                expect(sample, ns(stage[name.split("_")[2]]))
            elif name == "latency_stage_missing_messages":
                expect(sample, stage["missing"])
            elif name == "latency_stage_negative_values":
                expect(sample, stage["negative"])
            elif name == "latency_clock_offset_bound_seconds":
                expect(sample, ns(group["clock"]["min_gap"]))
            elif name == "latency_clock_drift_ratio":
                segment = group["clock"]["segments"][int(sample.labels["segment"]) - 1]
                expect(sample, ns(segment["drift_ppb"]))
            elif name == "latency_clock_steps":
                expect(sample, len(group["clock"]["steps"]))
            else:
                sys.exit(f"unexpected sample {name}")
    if checked == 0:
        sys.exit("no samples")
    print(f"{checked} samples agree with the JSON")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
