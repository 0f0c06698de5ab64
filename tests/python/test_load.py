"""kova8.load against raw files kova8-record wrote from kova-crated."""

import json
import subprocess

import numpy as np
import pandas as pd
import pytest

import kova8
from conftest import BIN, config, dc_module


def record(server, raw, *arguments):
    """Runs kova8-record --raw; fails the test with its output when it fails."""
    run = subprocess.run([str(BIN / "kova8-record"), "--server", server.server, "--raw", str(raw),
                          "--block", "0.1", "--quiet", *arguments],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr


@pytest.fixture
def two_modules(crate_server):
    return crate_server(config(dc_module(3, "8K000123", [1.5, -2.0, 30.0]),
                               dc_module(7, "8K000457", [-5.0, 6.5, 0.25], rate=2000)))


def test_a_module_at_the_root_becomes_one_column_per_channel_on_a_utc_index(two_modules, tmp_path):
    raw = tmp_path / "run.h5"
    record(two_modules, raw, "--crate", "2T000002", "--slot", "3", "--channels", "1,3",
           "--blocks", "5")
    # A second run appends the next segment.
    record(two_modules, raw, "--crate", "2T000002", "--slot", "3", "--channels", "1,3",
           "--blocks", "3")
    frame = kova8.load(raw)
    assert list(frame.columns) == ["ch1", "ch3"]
    assert len(frame) == 800
    assert isinstance(frame.index, pd.DatetimeIndex) and str(frame.index.tz) == "UTC"
    np.testing.assert_allclose(frame.mean().to_numpy(), [1.5, 30.0], atol=0.01)
    info = frame.attrs["modules"]["2T000002_3"]
    assert (info["serial"], info["channels"], info["ranges"]) == ("8K000123", [1, 3],
                                                                  ["±80", "±80"])
    assert list(np.unique(info["segment"], return_counts=True)[1]) == [500, 300]
    # Within a segment the rows are 1 ms apart; the second session starts after the first.
    first, second = frame.index[:500], frame.index[500:]
    assert (np.diff(first.asi8) == 1_000_000).all()
    assert second[0] > first[-1]
    assert frame.attrs["units"] == {"ch1": "mV", "ch3": "mV"}


def test_several_modules_become_a_column_level_each_on_their_joined_times(two_modules, tmp_path):
    raw = tmp_path / "both.h5"
    record(two_modules, raw, "--module", "2T000002:3", "--module", "2T000002:7", "--channels",
           "1,2", "--blocks", "4")
    frame = kova8.load(raw)
    assert list(frame.columns) == [("2T000002_3", "ch1"), ("2T000002_3", "ch2"),
                                   ("2T000002_7", "ch1"), ("2T000002_7", "ch2")]
    assert frame.index.is_monotonic_increasing and str(frame.index.tz) == "UTC"
    slot3 = frame["2T000002_3"].dropna()
    slot7 = frame["2T000002_7"].dropna()
    assert (len(slot3), len(slot7)) == (400, 800)
    np.testing.assert_allclose(slot3.mean().to_numpy(), [1.5, -2.0], atol=0.01)
    np.testing.assert_allclose(slot7.mean().to_numpy(), [-5.0, 6.5], atol=0.01)


def test_a_setup_turns_the_columns_into_its_values_and_units(two_modules, tmp_path):
    raw = tmp_path / "run.h5"
    record(two_modules, raw, "--crate", "2T000002", "--slot", "3", "--channels", "1,3",
           "--blocks", "2")
    setup = tmp_path / "setup.json"
    setup.write_text(json.dumps({"kova8_setup": 1, "modules": [{
        "crate": "2T000002", "slot": 3, "reference_v": 5.0, "channels": [
            {"channel": 1, "unit": "kN", "tare_mV": 0.5,
             "scale": {"kind": "linear", "points": [[0.0, 0.0], [1.0, 10.0]]}},
            {"channel": 3, "scale": {"kind": "bridge"}}]}]}))
    frame = kova8.load(raw, setup=setup)
    # (1.5 - 0.5) mV x 10 kN/mV; 30 mV over a 5 V reference.
    np.testing.assert_allclose(frame.mean().to_numpy(), [10.0, 6.0], atol=0.1)
    assert frame.attrs["units"] == {"ch1": "kN", "ch3": "mV/V"}


def test_a_file_that_is_no_raw_file_is_refused(tmp_path):
    import h5py
    path = tmp_path / "other.h5"
    with h5py.File(path, "w") as f:
        f["data"] = np.zeros(3)
    with pytest.raises(ValueError, match="raw file"):
        kova8.load(path)
