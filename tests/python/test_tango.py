"""The Kova8 Tango device under DeviceTestContext (no database) against kova-crated."""

import json
import time

import pytest

tango = pytest.importorskip("tango")
from tango import DevState  # noqa: E402
from tango.test_context import DeviceTestContext  # noqa: E402

from conftest import config, dc_module, wait_until  # noqa: E402
from kova8.tango import Kova8  # noqa: E402

DC = [1.5, -2.25, 10.0]


@pytest.fixture
def server(crate_server):
    return crate_server(config(dc_module(3, "8K000123", DC), dc_module(7, "8K000457", [3.0] * 8)))


def device(properties):
    """The device in a process of its own, as a server would run it."""
    return DeviceTestContext(Kova8, properties=properties, timeout=15, process=True)


def running(proxy, state=DevState.RUNNING, timeout=10.0):
    return wait_until(lambda: proxy.state() == state, timeout)


def test_channels_give_each_blocks_mean_in_mV_and_the_spectrum_of_the_enabled_ones(server):
    with device({"Server": server.server, "Crate": "2T000002", "Slot": 3,
                 "Channels": [1, 2, 3], "BlockSeconds": 0.1}) as proxy:
        assert running(proxy), proxy.status()
        assert "2T000002:3" in proxy.status()
        assert wait_until(lambda: proxy.Channel1 is not None)
        for c, dc in enumerate(DC, start=1):
            assert getattr(proxy, f"Channel{c}") == pytest.approx(dc, abs=0.01)
            assert getattr(proxy, f"Channel{c}Min") <= getattr(proxy, f"Channel{c}Max")
            assert proxy.get_attribute_config(f"Channel{c}").unit == "mV"
        assert list(proxy.Means) == pytest.approx(DC, abs=0.01)
        # A channel not measured has no valid value.
        assert proxy.read_attribute("Channel4").quality == tango.AttrQuality.ATTR_INVALID


def test_stop_start_tare_and_reset_peaks(server):
    with device({"Server": server.server, "Crate": "2T000002", "Slot": 3,
                 "Channels": [3]}) as proxy:
        assert running(proxy)
        assert wait_until(lambda: proxy.Channel3 is not None)
        proxy.Stop()
        assert proxy.state() == DevState.ON
        # Closed: another program may open the module.
        import kova8
        with kova8.open(crate="2T000002", slot=3, server=server.server) as m:
            assert m.read(0.01).frames == 10
        proxy.Start()
        assert running(proxy)
        assert wait_until(lambda: proxy.Channel3 is not None)
        proxy.Tare()
        assert wait_until(lambda: abs(proxy.Channel3) < 0.01), proxy.Channel3
        proxy.ResetPeaks()
        assert wait_until(lambda: abs(proxy.Channel3Max) < 0.01 and abs(proxy.Channel3Min) < 0.01)


def test_a_change_event_comes_for_every_block(server):
    with device({"Server": server.server, "Crate": "2T000002", "Slot": 3, "Channels": [1],
                 "BlockSeconds": 0.1}) as proxy:
        assert running(proxy)
        events = []
        eid = proxy.subscribe_event("Channel1", tango.EventType.CHANGE_EVENT,
                                    lambda e: events.append(e))
        try:
            assert wait_until(lambda: len(events) >= 6, 5.0)
        finally:
            proxy.unsubscribe_event(eid)
        values = [e.attr_value.value for e in events[1:] if not e.err]
        assert values and all(v == pytest.approx(1.5, abs=0.01) for v in values)


def test_a_setup_gives_units_values_and_alarm(server, tmp_path):
    setup = tmp_path / "setup.json"
    setup.write_text(json.dumps({"kova8_setup": 1, "server": server.server, "block_seconds": 0.1,
                                 "modules": [{"crate": "2T000002", "slot": 3, "channels": [
                                     {"channel": 1, "unit": "kN", "scale": {
                                         "kind": "linear", "points": [[0.0, 0.0], [1.0, 2.0]]}},
                                     {"channel": 3, "limits": {"alarm_high": 8.0}}]}]}))
    with device({"Setup": str(setup)}) as proxy:
        assert running(proxy, DevState.ALARM), proxy.status()
        assert "channel 3" in proxy.status()
        assert proxy.Channel1 == pytest.approx(3.0, abs=0.02)
        assert proxy.get_attribute_config("Channel1").unit == "kN"
        assert proxy.Channel2 is None


def test_a_missing_module_is_a_fault_saying_why(server):
    with device({"Server": server.server, "Crate": "2T000002", "Slot": 5}) as proxy:
        assert running(proxy, DevState.FAULT)
        assert "slot 5" in proxy.status()


def test_a_killed_server_turns_fault_and_its_restart_brings_running_back(server):
    with device({"Server": server.server, "Crate": "2T000002", "Slot": 3,
                 "Channels": [1]}) as proxy:
        assert running(proxy)
        assert wait_until(lambda: proxy.Channel1 is not None)
        server.kill()
        assert running(proxy, DevState.FAULT, 10.0), proxy.status()
        server.start(same_port=True)
        assert running(proxy, DevState.RUNNING, 15.0), proxy.status()
        assert wait_until(lambda: proxy.Channel1 == pytest.approx(1.5, abs=0.01))
