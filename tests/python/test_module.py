"""kova8 against kova-crated: values, blocks, errors, gaps and Ctrl+C."""

import datetime
import os
import signal
import threading
import time
import warnings

import numpy as np
import pytest

import kova8
from conftest import config, dc_module, threads_of_process, wait_until

DC = [1.5, -2.25, 10.0, 0.0, 70.0, -70.0, 5.0, 95.0]
LIMITS = {"±80": (-80, 80), "±20": (-20, 20), "±10": (-10, 10), "0...80": (0, 80),
          "0...10": (0, 10)}


def seen(channel, range_name="±80"):
    """What the module reads of a channel's DC input: held at the range's limits."""
    low, high = LIMITS[range_name]
    return min(max(DC[channel - 1], low), high)


@pytest.fixture
def dc_server(crate_server):
    """Slot 3: DC inputs (channel 8 beyond ±80); slot 7: a second module, variant 0."""
    return crate_server(config(dc_module(3, "8K000123", DC),
                               dc_module(7, "8K000457", [3.0] * 8, variant=0)))


def test_known_dc_inputs_read_back_in_mV_with_their_time_and_clipping(dc_server):
    before = datetime.datetime.now(datetime.timezone.utc)
    with kova8.open(crate="2T000002", slot=3, server=dc_server.server) as m:
        assert m.info.serial == "8K000123"
        assert m.info.channels == [1, 2, 3, 4, 5, 6, 7, 8]
        assert m.info.sample_rate_hz == pytest.approx(1000)
        block = m.read(0.25)
    assert block.samples.dtype == np.float64
    assert block.samples.shape == (250, 8)
    np.testing.assert_allclose(block.samples.mean(axis=0), [seen(c) for c in range(1, 9)],
                               atol=0.01)
    assert block.channels == (1, 2, 3, 4, 5, 6, 7, 8)
    assert block.dt == pytest.approx(0.001)
    assert block.t0.tzinfo is not None and block.t0.utcoffset() == datetime.timedelta(0)
    assert before - datetime.timedelta(seconds=1) <= block.t0 <= before + datetime.timedelta(
        seconds=5)
    assert (block.segment, block.first_index) == (0, 0)
    # Only channel 8 is at the limit of ±80; every one of its samples is.
    assert block.clipped == (0, 0, 0, 0, 0, 0, 0, 250)


@pytest.mark.parametrize("channels, ranges, expected_clipped", [
    ((2, 5), "±10", (0, 250)),            # 70 mV beyond ±10
    ((5, 1), ["0...80", "±20"], (0, 0)),   # ranges follow the channels as given
    ((2,), "0...10", (250,)),             # a negative input below 0...10
])
def test_channels_and_ranges_choose_the_columns_and_their_limits(
        dc_server, channels, ranges, expected_clipped):
    with kova8.open(crate="2T000002", slot=3, channels=channels, ranges=ranges,
                    server=dc_server.server) as m:
        block = m.read(0.25)
    assert block.channels == tuple(sorted(channels))
    names = dict(zip(channels, [ranges] * len(channels) if isinstance(ranges, str) else ranges))
    np.testing.assert_allclose(block.samples.mean(axis=0),
                               [seen(c, names[c]) for c in sorted(channels)], atol=0.01)
    assert block.clipped == expected_clipped


def test_stream_blocks_follow_each_other_without_a_lost_frame(dc_server):
    with kova8.open(crate="2T000002", slot=3, channels=(1, 3), server=dc_server.server) as m:
        first = m.read(0.05)
        blocks = list(m.stream(0.1, blocks=12))
    assert first.first_index == 0
    indexes = [first.first_index + first.frames] + [b.first_index + b.frames for b in blocks]
    assert [b.first_index for b in blocks] == indexes[:-1]
    assert {b.segment for b in blocks} == {0}
    # Time follows the index: 100 frames at 1 kHz apart, within the clock's jitter.
    for a, b in zip(blocks, blocks[1:]):
        assert (b.t0 - a.t0).total_seconds() == pytest.approx(0.1, abs=0.005)


def test_list_modules_shows_each_module_and_which_one_is_busy(dc_server):
    entries = kova8.list_modules(dc_server.server)
    assert [(e.crate, e.slot, e.serial, e.variant, e.busy) for e in entries] == [
        ("2T000002", 3, "8K000123", 2, False), ("2T000002", 7, "8K000457", 0, False)]
    assert entries[0].sample_rate_hz == pytest.approx(1000)
    with kova8.open(crate="2T000002", slot=7, server=dc_server.server):
        busy = {e.slot: e.busy for e in kova8.list_modules(dc_server.server)}
    assert busy == {3: False, 7: True}


def test_a_module_another_program_holds_is_busy(dc_server):
    with kova8.open(crate="2T000002", slot=3, server=dc_server.server):
        with pytest.raises(kova8.BusyError, match="busy") as raised:
            kova8.open(crate="2T000002", slot=3, server=dc_server.server)
    assert isinstance(raised.value, kova8.Error)
    # Closed, it opens again.
    with kova8.open(crate="2T000002", slot=3, server=dc_server.server) as m:
        assert m.read(0.01).frames == 10


@pytest.mark.parametrize("where, kind, words", [
    (dict(crate="2T999999"), kova8.NotFoundError, "2T999999"),
    (dict(crate="2T000002", slot=5), kova8.NotFoundError, "3, 7"),
    (dict(slot=5), kova8.NotFoundError, "slot 5"),
])
def test_missing_modules_are_not_found_with_the_recorders_words(dc_server, where, kind, words):
    with pytest.raises(kind) as raised:
        kova8.open(server=dc_server.server, **where)
    assert words in str(raised.value)


def test_a_server_nobody_runs_is_a_device_error(crate_server):
    server = crate_server(config(dc_module(3, "8K000123", DC)))
    address = server.server
    server.stop()
    with pytest.raises(kova8.DeviceError):
        kova8.open(server=address)
    with pytest.raises(kova8.DeviceError):
        kova8.list_modules(address)


def test_a_reference_the_module_does_not_offer_is_refused(dc_server):
    with pytest.raises(kova8.Error, match="5.0"):
        kova8.open(crate="2T000002", slot=7, reference=2.5, server=dc_server.server)


@pytest.mark.parametrize("arguments, words", [
    (dict(channels=()), "channels"),
    (dict(channels=(0,)), "channels"),
    (dict(channels=(1, 1)), "twice"),
    (dict(ranges="±100"), "±100"),
    (dict(channels=(1, 2), ranges=["±80"]), "ranges"),
    (dict(reference=3.3), "reference"),
    (dict(slot=17), "slot"),
    (dict(slot="3"), "slot"),
    (dict(crate=""), "crate"),
    (dict(server="localhost"), "server"),
    (dict(server="127.0.0.1:70000"), "port"),
])
def test_bad_arguments_are_value_errors_saying_what_is_wrong(arguments, words):
    with pytest.raises(ValueError, match=words):
        kova8.open(**arguments)


@pytest.mark.parametrize("seconds", [0, -1, float("nan"), 1e-5, "1"])
def test_bad_block_lengths_are_value_errors(dc_server, seconds):
    with kova8.open(crate="2T000002", slot=3, channels=(1,), server=dc_server.server) as m:
        with pytest.raises(ValueError):
            m.read(seconds)
        with pytest.raises(ValueError):
            next(m.stream(seconds))


def test_a_dropped_link_gives_the_next_segment_with_a_warning_saying_why(crate_server):
    # Two channels at 1 kHz: the link drops 1 s into every start of the module.
    server = crate_server(config(dc_module(3, "8K000123", [4.0, -4.0],
                                           faults={"drop_after_words": 2000})))
    with kova8.open(crate="2T000002", slot=3, channels=(1, 2), server=server.server) as m:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            blocks = []
            for block in m.stream(0.1):
                blocks.append(block)
                if block.segment >= 1 and len(blocks) >= 15:
                    break
    gaps = [w for w in caught if issubclass(w.category, kova8.GapWarning)]
    segments = [b.segment for b in blocks]
    assert segments == sorted(segments) and segments[-1] >= 1
    assert len(gaps) == segments[-1]
    assert "connection to the module was lost" in str(gaps[0].message)
    assert "segment 1" in str(gaps[0].message)
    # The indexes go on across the gap, as the recorder counts them.
    assert [b.first_index for b in blocks] == [100 * k for k in range(len(blocks))]
    np.testing.assert_allclose(blocks[-1].samples.mean(axis=0), [4.0, -4.0], atol=0.01)


@pytest.mark.parametrize("call", ["read", "stream"])
def test_ctrl_c_ends_a_wait_within_a_second_with_the_module_closed(dc_server, call):
    threads = threads_of_process()
    m = kova8.open(crate="2T000002", slot=3, server=dc_server.server)
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.3, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            if call == "read":
                m.read(30)
            else:
                for _ in m.stream(30):
                    pass
        ended = time.monotonic()
    finally:
        timer.join()
    assert ended - sent[0] < 1.0
    assert m.closed
    with pytest.raises(kova8.Error, match="closed"):
        m.read(0.01)
    assert wait_until(lambda: threads_of_process() == threads, 2.0)
    # The module is free for the next program.
    with kova8.open(crate="2T000002", slot=3, server=dc_server.server) as again:
        assert again.read(0.01).frames == 10


def test_close_leaves_no_thread_behind_and_the_gil_free_while_waiting(dc_server):
    threads = threads_of_process()
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.005)

    t = threading.Thread(target=ticker)
    with kova8.open(crate="2T000002", slot=3, server=dc_server.server) as m:
        t.start()
        m.read(0.5)
        stop.set()
        t.join()
    # Python ran beside the wait: the ticker kept ticking through the half second.
    assert len(ticks) > 20
    assert wait_until(lambda: threads_of_process() == threads, 1.0)


def test_a_setup_gives_the_module_its_channels_and_the_blocks_their_values(dc_server, tmp_path):
    setup = tmp_path / "setup.json"
    setup.write_text(
        '{"kova8_setup": 1, "server": "' + dc_server.server + '", "modules": [{"crate": '
        '"2T000002", "slot": 3, "reference_v": 5.0, "channels": ['
        '{"channel": 3, "range": "±20", "unit": "kN", "tare_mV": 2.0,'
        ' "scale": {"kind": "linear", "points": [[0.0, 0.0], [4.0, 1.0]]}},'
        '{"channel": 1, "range": "±10"}, {"channel": 2, "enabled": false}]}]}')
    with kova8.open(setup=setup) as m:
        assert (m.info.channels, m.info.ranges) == ([1, 3], ["±10", "±20"])
        assert m.units == ("mV", "kN")
        block = m.read(0.1)
    np.testing.assert_allclose(block.samples.mean(axis=0), [1.5, 10.0], atol=0.01)
    # Channel 1 unscaled; channel 3: (10 - 2) mV at 0.25 kN/mV.
    np.testing.assert_allclose(block.values.mean(axis=0), [1.5, 2.0], atol=0.01)
    assert block.units == ("mV", "kN")
    with pytest.raises(ValueError, match="setup"):
        kova8.open(setup=setup, channels=(1,))
    setup.write_text('{"kova8_setup": 1, "modules": [{"crate": "2T000002", "slot": 99}]}')
    with pytest.raises(ValueError, match="slot"):
        kova8.open(setup=setup)
