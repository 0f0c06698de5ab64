"""The recorder's raw HDF5 files into pandas."""

import re

_SEGMENT = re.compile(r"segment_(\d+)")


def _text(value):
    """A text attribute as str (h5py gives fixed-length texts as bytes)."""
    return value.decode("utf-8") if isinstance(value, bytes) else str(value)


def _module_frame(node, pd):
    """One module's segments (a file's root or its CRATE_SLOT group) as a frame."""
    import numpy as np

    attrs = node.attrs
    channels = [int(c) for c in np.atleast_1d(attrs["channels"])]
    rate = float(attrs["sample_rate_hz"])
    segments = sorted((int(m.group(1)), name) for name in node.keys()
                      if (m := _SEGMENT.fullmatch(name)))
    parts, index, numbers = [], [], []
    for number, name in segments:
        data = node[name][()]
        start = pd.Timestamp(_text(node[name].attrs["first_sample_utc"]))
        if start.tzinfo is None:
            start = start.tz_localize("UTC")
        offsets = np.round(np.arange(data.shape[0]) * (1e9 / rate)).astype("int64")
        index.append(start.tz_convert("UTC") + pd.to_timedelta(offsets, unit="ns"))
        parts.append(data.reshape(-1, len(channels)))
        numbers.append(np.full(data.shape[0], number, dtype="int32"))
    samples = np.concatenate(parts) if parts else np.empty((0, len(channels)))
    times = (index[0].append(index[1:]) if index
             else pd.DatetimeIndex([], tz="UTC"))
    frame = pd.DataFrame(samples, index=times, columns=[f"ch{c}" for c in channels])
    frame.index.name = "time_utc"
    info = {
        "crate": _text(attrs.get("crate_serial", b"")),
        "slot": int(attrs.get("slot", 0)),
        "serial": _text(attrs.get("module_serial", b"")),
        "sample_rate_hz": rate,
        "channels": channels,
        "ranges": [_text(r) for r in np.atleast_1d(attrs.get("range_names", []))],
        "reference": float(attrs.get("reference_volts", 0.0)),
        "segment": np.concatenate(numbers) if numbers else np.empty(0, dtype="int32"),
    }
    return frame, info


def load(path, setup=None):
    """A recorder's raw HDF5 file (kova8-record --raw) as a pandas DataFrame.

    The index is each sample's UTC time (an aware DatetimeIndex), the columns
    are ch1 ... ch8 in mV for a file of one module; a file of several modules
    (a group CRATE_SLOT each) gives two column levels, module and channel, on
    the union of their times. Every segment is kept in order; the frame's
    attrs hold each module's crate, slot, serial, rate, channels, ranges,
    reference and the segment of every row.

    setup: a measurement setup file's path; the columns are then the values
    after its tare and scaling, and attrs["units"] gives their units.
    Raises ValueError for a file that is not a recorder's raw file."""
    import h5py
    import pandas as pd

    scaler = None
    if setup is not None:
        from . import _kova8
        scaler = _kova8.SetupFile(str(setup))

    def scaled(frame, info):
        if scaler is None:
            return frame, ["mV"] * len(info["channels"])
        values = scaler.scale(info["crate"], info["slot"], info["channels"], frame.to_numpy())
        units = scaler.units(info["crate"], info["slot"], info["channels"])
        return pd.DataFrame(values, index=frame.index, columns=frame.columns), units

    with h5py.File(path, "r") as f:
        if "channels" in f.attrs:
            frame, info = _module_frame(f, pd)
            frame, units = scaled(frame, info)
            frame.attrs["modules"] = {f"{info['crate']}_{info['slot']}": info}
            frame.attrs["units"] = dict(zip(frame.columns, units))
            return frame
        groups = [name for name in f.keys()
                  if isinstance(f[name], h5py.Group) and "channels" in f[name].attrs]
        if not groups:
            raise ValueError(f"{path}: not a recorder's raw file (no channels attribute at the "
                             "root or in a module's group)")
        frames, infos, units = {}, {}, {}
        for name in sorted(groups):
            frame, info = _module_frame(f[name], pd)
            frame, unit = scaled(frame, info)
            frames[name] = frame
            infos[name] = info
            for column, u in zip(frame.columns, unit):
                units[(name, column)] = u
        joined = pd.concat(frames, axis=1, names=["module", "channel"]).sort_index()
        joined.index.name = "time_utc"
        joined.attrs["modules"] = infos
        joined.attrs["units"] = units
        return joined
