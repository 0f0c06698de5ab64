#!/usr/bin/env python3
"""Figures of the kova8 package against kova-crated, printed.

stream(0.1) of 8 channels x 1 MHz, paced, for N seconds with a consumer that
sums each block: the fraction of the module's frames kept and the process's
CPU; then read(0.01) in a loop: calls per second and the time from a block's
last sample to the call's return.

    PYTHONPATH=build/python python3 bench/python/stream_bench.py [SECONDS]

SECONDS defaults to $KOVA_PY_BENCH_SECONDS, else 60. kova-crated is taken
from $KOVA_BIN_DIR, else build/bin.
"""

import datetime
import json
import os
import pathlib
import resource
import socket
import subprocess
import sys
import tempfile
import time

import numpy as np

import kova8

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN = pathlib.Path(os.environ.get("KOVA_BIN_DIR", ROOT / "build" / "bin"))
RATE = 1_000_000


def start_server(folder):
    cfg = {"pacing": True, "crates": [{"serial": "2T000002", "modules": [{
        "slot": 3, "serial": "8K000123", "variant": 2, "sample_rate_hz": RATE,
        "channels": [{"dc_mV": 1.0 + c, "noise_uV": 3} for c in range(8)]}]}]}
    path = pathlib.Path(folder) / "bench.json"
    path.write_text(json.dumps(cfg))
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    process = subprocess.Popen([str(BIN / "kova-crated"), "--config", str(path), "--port",
                                str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = time.monotonic() + 10
    while time.monotonic() < end:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return process, f"127.0.0.1:{port}"
        time.sleep(0.02)
    process.kill()
    sys.exit("kova-crated did not listen")


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def stream_figures(server, seconds):
    with kova8.open(crate="2T000002", slot=3, server=server) as m:
        blocks = int(round(seconds / 0.1))
        total = 0.0
        frames = 0
        first = last = None
        segments = set()
        wall, cpu = time.monotonic(), cpu_seconds()
        for block in m.stream(0.1, blocks=blocks):
            total += float(block.samples.sum())
            frames += block.frames
            segments.add(block.segment)
            first = first or block
            last = block
        wall, cpu = time.monotonic() - wall, cpu_seconds() - cpu
    span = (last.t0 - first.t0).total_seconds() + last.frames * last.dt
    kept = frames / (span * m.info.sample_rate_hz)
    print(f"stream(0.1) 8 ch x {m.info.sample_rate_hz / 1e6:g} MHz for {seconds:g} s: "
          f"blocks {blocks}, frames {frames}, segments {len(segments)}, "
          f"kept {kept:.6f} (goal >= 0.9999), CPU {100 * cpu / wall:.1f} % of a core "
          f"(goal <= 35 %), sum {total:.6g}")


def read_figures(server, seconds):
    latencies = []
    with kova8.open(crate="2T000002", slot=3, server=server) as m:
        m.read(0.01)  # the first call starts the module
        end = time.monotonic() + seconds
        calls = 0
        start = time.monotonic()
        while time.monotonic() < end:
            block = m.read(0.01)
            returned = datetime.datetime.now(datetime.timezone.utc)
            last_sample = block.t0 + datetime.timedelta(seconds=(block.frames - 1) * block.dt)
            latencies.append((returned - last_sample).total_seconds() * 1e3)
            calls += 1
        elapsed = time.monotonic() - start
    lat = np.array(latencies)
    print(f"read(0.01) for {seconds:g} s: {calls / elapsed:.1f} calls/s, from a block's last "
          f"sample to the return: median {np.median(lat):.2f} ms, p99 "
          f"{np.percentile(lat, 99):.2f} ms, max {lat.max():.2f} ms")


def main():
    seconds = float(sys.argv[1] if len(sys.argv) > 1 else
                    os.environ.get("KOVA_PY_BENCH_SECONDS", "60"))
    with tempfile.TemporaryDirectory() as folder:
        process, server = start_server(folder)
        try:
            stream_figures(server, seconds)
            read_figures(server, min(seconds, 10.0))
        finally:
            process.terminate()
            process.wait(5)


if __name__ == "__main__":
    main()
