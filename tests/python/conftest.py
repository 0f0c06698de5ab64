"""Fixtures: kova-crated on a free port with a configuration of the test's own."""

import json
import os
import pathlib
import socket
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN = pathlib.Path(os.environ.get("KOVA_BIN_DIR", ROOT / "build" / "bin"))


def dc_module(slot, serial, dc, variant=2, rate=1000, faults=None):
    """A module whose channels hold the given DC inputs (mV), without noise."""
    module = {"slot": slot, "serial": serial, "variant": variant, "sample_rate_hz": rate,
              "channels": [{"dc_mV": v} for v in dc]}
    if faults:
        module["faults"] = faults
    return module


def config(*modules, crate="2T000002", pacing=True):
    """A configuration of one crate with the given modules."""
    return {"pacing": pacing, "crates": [{"serial": crate, "modules": list(modules)}]}


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _listening(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


class CrateServer:
    """kova-crated as a child process; server is its "127.0.0.1:PORT"."""

    def __init__(self, folder, configuration):
        self.config_path = folder / "crated.json"
        self.config_path.write_text(json.dumps(configuration))
        self.log_path = folder / "crated.log"
        self.process = None
        self.port = None
        self.start()

    def start(self, same_port=False):
        """Starts the server, on the port it had when same_port (a restart)."""
        # A free port may be taken between the probe and the bind; try a few.
        for _ in range(1 if same_port else 5):
            if not same_port:
                self.port = _free_port()
            with open(self.log_path, "ab") as log:
                self.process = subprocess.Popen(
                    [str(BIN / "kova-crated"), "--config", str(self.config_path), "--port",
                     str(self.port), "--log"], stdout=log, stderr=subprocess.STDOUT)
            end = time.monotonic() + 10
            while time.monotonic() < end and self.process.poll() is None:
                if _listening(self.port):
                    return
                time.sleep(0.01)
            self.stop()
        raise RuntimeError("kova-crated did not listen: " + self.log_path.read_text())

    @property
    def server(self):
        return f"127.0.0.1:{self.port}"

    def kill(self):
        """SIGKILL: the server is gone without closing a link."""
        self.process.kill()
        self.process.wait()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


@pytest.fixture
def crate_server(tmp_path):
    """Starts kova-crated with a configuration: crate_server(config(...))."""
    servers = []

    def start(configuration):
        folder = tmp_path / f"crated{len(servers)}"
        folder.mkdir()
        servers.append(CrateServer(folder, configuration))
        return servers[-1]

    yield start
    for s in servers:
        s.stop()


def threads_of_process():
    """The process's threads, the native ones included."""
    return len(os.listdir("/proc/self/task"))


def wait_until(condition, timeout=5.0):
    """Whether condition() turned true within the timeout."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.01)
    return condition()
