#!/usr/bin/env python3
"""Figures of kova8-tango: 16 Kova8 devices in one server process at 10 blocks/s.

Runs the devices under MultiDeviceTestContext (no database) in a process of
their own against kova-crated (16 modules of 8 channels at 10 kHz), subscribes
to every device's Means change events and prints the events delivered per
second and the server process's CPU.

    PYTHONPATH=build/python python3 bench/python/tango_bench.py [SECONDS]
"""

import json
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import time

import tango
from tango.test_context import MultiDeviceTestContext

from kova8.tango import Kova8

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN = pathlib.Path(os.environ.get("KOVA_BIN_DIR", ROOT / "build" / "bin"))
DEVICES = 16
RATE = 10_000


def start_server(folder):
    crates = []
    for k in range(2):
        crates.append({"serial": f"2T00001{k}", "modules": [
            {"slot": s, "serial": f"8K{k}{s:05d}", "variant": 2, "sample_rate_hz": RATE,
             "channels": [{"dc_mV": 1.0 + c, "noise_uV": 3} for c in range(8)]}
            for s in range(1, DEVICES // 2 + 1)]})
    path = pathlib.Path(folder) / "bench.json"
    path.write_text(json.dumps({"pacing": True, "crates": crates}))
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    process = subprocess.Popen([str(BIN / "kova-crated"), "--config", str(path), "--port",
                                str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = time.monotonic() + 10
    while time.monotonic() < end:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return process, f"127.0.0.1:{port}", crates
        time.sleep(0.02)
    process.kill()
    sys.exit("kova-crated did not listen")


def cpu_of(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    seconds = float(sys.argv[1] if len(sys.argv) > 1 else 20)
    with tempfile.TemporaryDirectory() as folder:
        process, server, crates = start_server(folder)
        devices = [{"name": f"test/kova8/{c['serial']}_{m['slot']}",
                    "properties": {"Server": server, "Crate": c["serial"], "Slot": m["slot"],
                                   "BlockSeconds": 0.1}}
                   for c in crates for m in c["modules"]]
        try:
            with MultiDeviceTestContext([{"class": Kova8, "devices": devices}], process=True,
                                        timeout=30) as context:
                proxies = [context.get_device(d["name"]) for d in devices]
                end = time.monotonic() + 20
                while time.monotonic() < end and any(
                        p.state() != tango.DevState.RUNNING for p in proxies):
                    time.sleep(0.1)
                time.sleep(1.0)
                counts = [0] * len(proxies)

                def counter(k):
                    def on_event(event):
                        if not event.err:
                            counts[k] += 1
                    return on_event

                ids = [p.subscribe_event("Means", tango.EventType.CHANGE_EVENT, counter(k))
                       for k, p in enumerate(proxies)]
                # The device server: the child process that is not kova-crated.
                children = [int(t) for t in os.listdir("/proc")
                            if t.isdigit() and pathlib.Path(f"/proc/{t}/stat").exists()
                            and pathlib.Path(f"/proc/{t}/stat").read_text().split()[3]
                            == str(os.getpid()) and int(t) != process.pid]
                pid = children[0]
                start_counts, start_cpu, start = sum(counts), cpu_of(pid), time.monotonic()
                time.sleep(seconds)
                events = sum(counts) - start_counts
                cpu = cpu_of(pid) - start_cpu
                wall = time.monotonic() - start
                for p, i in zip(proxies, ids):
                    p.unsubscribe_event(i)
                states = {str(p.state()) for p in proxies}
            print(f"kova8-tango: {DEVICES} devices (8 ch x {RATE / 1000:g} kHz, blocks of 0.1 s) in "
                  f"one server process for {seconds:g} s: {events / wall:.1f} Means events/s "
                  f"(goal {DEVICES * 10}), server CPU {100 * cpu / wall:.1f} % of a core, "
                  f"states {sorted(states)}")
        finally:
            process.terminate()
            process.wait(5)


if __name__ == "__main__":
    main()
