#!/usr/bin/env python3
"""One row of the network benchmark from one profile's files.

analyze.py NAME EACH JSONL HOSTLOG RELAYSTART_NS EVENT_MS WALL HOSTCPU DEVICECPU DEVICESTATUS

EACH: corvalin-clock-reader --each lines (picture index, latency ms, painted
ns): a new picture is shown at painted + latency. JSONL: the device's --json
--frames lines. HOSTLOG: the host's log (its key-frame line for the stream).
EVENT_MS: when the profile's event (outage end, rebind) happened after the
relay started, or -1. Prints one JSON object.
"""
import json
import re
import sys


def percentile(values, share):
    if not values:
        return None
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main():
    name, each, jsonl, hostlog, start, event, wall, hostcpu, devicecpu, status = sys.argv[1:11]
    start, event, wall = int(start), float(event), float(wall)
    shown, latencies = [], []
    with open(each) as lines:
        for line in lines:
            parts = line.split()
            if len(parts) != 3:
                continue
            latency, painted = float(parts[1]), int(parts[2])
            shown.append(painted + latency * 1e6)
            latencies.append(latency)
    frames = []
    stats = {}
    with open(jsonl) as lines:
        for line in lines:
            if line.startswith('{"frame"'):
                frames.append(json.loads(line)["frame"])
            elif line.startswith('{"stats"'):
                stats = json.loads(line)["stats"]
    row = {"profile": name, "wall_s": round(wall, 1), "host_cores": float(hostcpu), "device_cores": float(devicecpu),
           "device_status": int(status)}
    if not shown:
        row["error"] = "no picture"
        print(json.dumps(row))
        return
    span = (shown[-1] - shown[0]) / 1e9
    gaps = [(b - a) / 1e6 for a, b in zip(shown, shown[1:])]
    freezes = [g for g in gaps if g > 100]
    steady = [lat for t, lat in zip(shown, latencies) if t - shown[0] >= 1e9]
    row.update({
        "new_fps": round((len(shown) - 1) / span, 1) if span > 0 else 0,
        "first_picture_ms": stats.get("first_picture_ms"),
        "freezes": len(freezes),
        "freeze_total_ms": round(sum(freezes)),
        "freeze_max_ms": round(max(freezes)) if freezes else 0,
        "freezes_over_300ms_after_1s": sum(1 for t, g in zip(shown[1:], gaps) if g > 300 and t - shown[0] > 1e9),
        "p50_ms": round(percentile(latencies, 0.5), 1),
        "p99_ms": round(percentile(latencies, 0.99), 1),
        "steady_p99_ms": round(percentile(steady, 0.99), 1) if steady else None,
        "keyframes_received": sum(1 for f in frames if f.get("key")),
        "keyframe_bytes_received": sum(f["bytes"] for f in frames if f.get("key")),
        "lost": stats.get("lost"),
        "kbps": stats.get("kbps"),
    })
    # Bit rate per second of the run (what the device received), to see it settle.
    if frames:
        first = frames[0]["decoded"]
        buckets = {}
        for f in frames:
            second = int((f["decoded"] - first) / 1e9)
            buckets[second] = buckets.get(second, 0) + f["bytes"] * 8
        row["kbps_by_second"] = [round(buckets.get(s, 0) / 1000) for s in range(max(buckets) + 1)]
    if event >= 0:
        at = start + event * 1e6
        after = [t for t in shown if t >= at]
        row["recovery_ms"] = round((after[0] - at) / 1e6) if after else None
    text = open(hostlog, errors="replace").read()
    found = re.findall(r"(\d+) key frame requests(?: \((\d+) coalesced\))?; (\d+) key frames, (\d+) bytes; "
                       r"(\d+) video bytes in all", text)
    if found:
        requests, coalesced, keyframes, keybytes, total = (int(v or 0) for v in found[-1])
        row.update({"kf_requests": requests, "kf_coalesced": coalesced, "kf_sent": keyframes, "kf_bytes_sent": keybytes,
                    "sent_kbps": round(total * 8 / 1000 / max(span, 1e-9))})
    print(json.dumps(row))


if __name__ == "__main__":
    main()
