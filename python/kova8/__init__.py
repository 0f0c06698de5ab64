"""Read KOVA8 strain-gauge ADC modules from Python.

The module stream runs on threads of the acquisition core; Python gets whole
blocks of samples in millivolts, gap-free, with their UTC time, segment and
index, and an exception or a warning for everything that goes wrong::

    import kova8
    with kova8.open(crate="2T000002", slot=7, channels=(1, 2), ranges="±20") as m:
        block = m.read(0.1)
        print(block.t0, block.samples.mean(axis=0))

``kova8.load`` reads a recorder's raw HDF5 file into a pandas DataFrame.
"""

import collections
import datetime as _datetime
import math
import os
import re
import warnings

from . import _kova8
from ._load import load

__all__ = [
    "DEFAULT_SERVER",
    "Error",
    "NotFoundError",
    "BusyError",
    "DeviceError",
    "GapWarning",
    "ModuleEntry",
    "ModuleInfo",
    "Block",
    "Module",
    "list_modules",
    "open",
    "load",
    "RANGES",
]

#: Where the crate server listens unless told otherwise.
DEFAULT_SERVER = "127.0.0.1:11111"

#: The module's input ranges by name, in its own order.
RANGES = tuple(_kova8.range_names())

_MAX_SLOT = 16
_CHANNELS = 8


class Error(Exception):
    """Anything the modules or the crate server refused or lost."""


class NotFoundError(Error):
    """The crate, the slot or any KOVA8 module asked for is not there."""


class BusyError(Error):
    """Another program holds the module open."""


class DeviceError(Error):
    """The server, the crate or the module failed: unreachable, refused, lost."""


class GapWarning(UserWarning):
    """The module was lost and reopened: the next block begins a new segment."""


_utc = _datetime.timezone.utc
_epoch = _datetime.datetime(1970, 1, 1, tzinfo=_utc)

_kova8.setup(os.path.dirname(os.path.abspath(__file__)), Error, NotFoundError, BusyError,
             DeviceError)


ModuleEntry = collections.namedtuple(
    "ModuleEntry", "crate slot serial variant firmware sample_rate_hz busy")
ModuleEntry.__doc__ = """A KOVA8 module as list_modules finds it.

crate: the crate's serial; slot: 1-16; serial, variant, firmware and
sample_rate_hz: None when the module could not be opened to be asked (busy:
another program holds it)."""

ModuleInfo = collections.namedtuple(
    "ModuleInfo", "crate slot serial variant firmware sample_rate_hz channels ranges reference")
ModuleInfo.__doc__ = """An open module: where it is, what it is and how it is set up.

channels: the channel numbers 1-8 in the samples' column order; ranges: each
column's range name; reference: the reference voltage in volts."""


def _parse_server(server):
    """(address as a 32-bit number, port) of "A.B.C.D:PORT"; ValueError otherwise."""
    if not isinstance(server, str):
        raise ValueError(f"server must be a text such as {DEFAULT_SERVER!r}, not {server!r}")
    match = re.fullmatch(r"(localhost|\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}):(\d{1,5})", server)
    if not match:
        raise ValueError(f"server {server!r}: expected ADDRESS:PORT such as {DEFAULT_SERVER!r}")
    host, port = match.group(1), int(match.group(2))
    octets = [127, 0, 0, 1] if host == "localhost" else [int(o) for o in host.split(".")]
    if any(o > 255 for o in octets):
        raise ValueError(f"server {server!r}: an address octet is above 255")
    if not 1 <= port <= 65535:
        raise ValueError(f"server {server!r}: the port must be 1-65535")
    address = (octets[0] << 24) | (octets[1] << 16) | (octets[2] << 8) | octets[3]
    return address, port


def list_modules(server=DEFAULT_SERVER):
    """The KOVA8 modules in every crate the server lists, as ModuleEntry tuples.

    Raises DeviceError when the server does not answer, ValueError for a
    malformed server address."""
    address, port = _parse_server(server)
    return [ModuleEntry(**entry) for entry in _kova8.list_modules(address, port)]


class Block:
    """Consecutive frames of an open module.

    samples: numpy float64 array, frames x channels, in mV; t0: the first
    frame's time (an aware UTC datetime); dt: seconds between frames; channels:
    the channel numbers of the columns; segment: 0 from the start, one more
    after every gap; first_index: the first frame's index counted from the
    start (a gap's lost frames are not counted, so blocks follow each other's
    indexes); clipped: per column, the samples at or beyond the range's limits.
    With a setup, values: the samples after its tare and scaling (same shape),
    units: each column's unit; both None without one.
    """

    __slots__ = ("samples", "t0", "dt", "channels", "segment", "first_index", "clipped",
                 "values", "units")

    def __init__(self, samples, t0, dt, channels, segment, first_index, clipped, values=None,
                 units=None):
        """A block of the given figures (see the class)."""
        self.samples = samples
        self.t0 = t0
        self.dt = dt
        self.channels = channels
        self.segment = segment
        self.first_index = first_index
        self.clipped = clipped
        self.values = values
        self.units = units

    @property
    def frames(self):
        """The number of frames (rows of samples)."""
        return self.samples.shape[0]

    def __repr__(self):
        return (f"<kova8.Block {self.frames} x {len(self.channels)} at {self.t0.isoformat()} "
                f"segment {self.segment} first_index {self.first_index}>")


def _channels_of(channels):
    try:
        numbers = list(channels)
    except TypeError:
        numbers = [channels]
    if not numbers:
        raise ValueError("channels: at least one channel 1-8 is needed")
    for c in numbers:
        if isinstance(c, bool) or not isinstance(c, int) or not 1 <= c <= _CHANNELS:
            raise ValueError(f"channels: {c!r} is not a channel number 1-8")
    if len(set(numbers)) != len(numbers):
        raise ValueError(f"channels: {numbers} names a channel twice")
    return numbers


def _range_of(name):
    if not isinstance(name, str) or _kova8.range_index(name) < 0:
        raise ValueError(f"ranges: {name!r} is not a range; the ranges are {', '.join(RANGES)}")
    return _kova8.range_index(name)


class Module:
    """An open KOVA8 module; made by kova8.open, a context manager.

    Samples flow from the first read or stream on, and every read and every
    block of a stream follows the one before without a lost frame. Reading
    much slower than the module delivers (some hundreds of MB behind) ends
    the stream with an Error rather than hand on stale samples.
    """

    def __init__(self, native, scaler=None):
        """Wraps the native stream (and a setup's scaling); use kova8.open."""
        self._native = native
        info = native.info()
        self.info = ModuleInfo(**info)
        self._dt = 1.0 / info["sample_rate_hz"]
        self._channels = tuple(info["channels"])
        self._scaler = scaler
        #: Each column's unit with a setup, else None.
        self.units = (tuple(scaler.units(info["crate"], info["slot"], info["channels"]))
                      if scaler is not None else None)

    def _frames(self, seconds, what):
        if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) or \
                not math.isfinite(seconds) or seconds <= 0:
            raise ValueError(f"{what}: {seconds!r} is not a positive number of seconds")
        frames = round(seconds * self.info.sample_rate_hz)
        if frames < 1:
            raise ValueError(f"{what}: {seconds} s holds no frame at "
                             f"{self.info.sample_rate_hz} Hz")
        return frames

    def _take(self, frames):
        samples, segment, first_index, t0_us, clipped, gap = self._native.take(frames)
        if gap:
            warnings.warn(gap, GapWarning, stacklevel=3)
        t0 = _epoch + _datetime.timedelta(microseconds=t0_us)
        values = None
        if self._scaler is not None:
            values = self._scaler.scale(self.info.crate, self.info.slot, list(self._channels),
                                        samples)
        return Block(samples, t0, self._dt, self._channels, segment, first_index, tuple(clipped),
                     values, self.units)

    def read(self, seconds):
        """The next block of the given length in seconds (rounded to whole frames).

        Waits for the samples with the GIL released; Ctrl+C ends the wait
        within a second with the module closed. Raises DeviceError when the
        module is lost for good, Error when it is closed."""
        return self._take(self._frames(seconds, "read"))

    def stream(self, block_seconds, blocks=None):
        """An iterator of consecutive blocks of block_seconds each (blocks: how many, None:
        without end).

        A lost module is reopened every second; the block after the gap has the
        next segment and a GapWarning says why. Ctrl+C ends it within a second
        with the module closed."""
        frames = self._frames(block_seconds, "stream")
        if blocks is not None and (isinstance(blocks, bool) or not isinstance(blocks, int)
                                   or blocks < 0):
            raise ValueError(f"stream: blocks={blocks!r} is not a count")
        taken = 0
        while blocks is None or taken < blocks:
            yield self._take(frames)
            taken += 1

    def close(self):
        """Stops and closes the module; every thread of its stream has ended when it returns."""
        self._native.close()

    @property
    def closed(self):
        """Whether the module is closed."""
        return self._native.closed

    @property
    def lost(self):
        """Why the module is being reopened right now (a text), or None while it delivers.

        Safe to ask from another thread while one waits in read or stream."""
        return self._native.lost or None

    @property
    def setup(self):
        """The setup file's content as a dict (server, block_seconds, modules), or None."""
        return self._scaler.as_dict() if self._scaler is not None else None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        native = getattr(self, "_native", None)
        if native is not None:
            native.close()

    def __repr__(self):
        i = self.info
        state = "closed" if self.closed else "open"
        return f"<kova8.Module {i.crate}:{i.slot} {i.serial} {state}>"


def open(crate=None, slot=None, channels=None, ranges=None, reference=None, server=None,
         setup=None):
    """Finds, opens and configures a KOVA8 module; a Module (a context manager).

    crate: the crate's serial (None: any); slot: 1-16 (None: the first KOVA8);
    channels: the channel numbers to acquire (None: 1-8); ranges: one range
    name for all ("±80", the default, "+-80", "0...10", see RANGES) or one per
    channel in the order of channels; reference: 2.5 or 5.0 V (None: 5.0);
    server: "ADDRESS:PORT" of the crate server (None: the setup's, else
    DEFAULT_SERVER).

    setup: a measurement setup file's path. Its module (the one at crate and
    slot when given, else its first) gives the channels, ranges and reference,
    which may then not be given too; blocks also carry values after the
    setup's tare and scaling, and their units.

    Raises NotFoundError (no such crate, slot or module), BusyError (another
    program holds it), DeviceError (server, crate or module failed) and
    ValueError for a bad argument or setup file."""
    if crate is not None and (not isinstance(crate, str) or not crate):
        raise ValueError(f"crate: {crate!r} is not a crate serial")
    if slot is not None and (isinstance(slot, bool) or not isinstance(slot, int)
                             or not 1 <= slot <= _MAX_SLOT):
        raise ValueError(f"slot: {slot!r} is not a slot 1-{_MAX_SLOT}")
    scaler = None
    if setup is not None:
        given = [n for n, v in (("channels", channels), ("ranges", ranges),
                                ("reference", reference)) if v is not None]
        if given:
            raise ValueError(f"{', '.join(given)}: taken from the setup file, give either")
        scaler = _kova8.SetupFile(os.fspath(setup))
        described = scaler.as_dict()
        modules = [m for m in described["modules"]
                   if (crate is None or m["crate"] == crate) and (slot is None or m["slot"] == slot)]
        if not modules:
            raise ValueError(f"setup {os.fspath(setup)!r}: no module at crate {crate!r} slot {slot!r}")
        chosen = modules[0]
        crate, slot = chosen["crate"], chosen["slot"]
        enabled = [c for c in chosen["channels"] if c["enabled"]]
        if not enabled:
            raise ValueError(f"setup {os.fspath(setup)!r}: no channel of {crate}:{slot} is enabled")
        enabled.sort(key=lambda c: c["channel"])
        channels = [c["channel"] for c in enabled]
        ranges = [c["range"] for c in enabled]
        reference = chosen["reference"]
        if server is None:
            server = described["server"]
    numbers = _channels_of(channels if channels is not None else range(1, _CHANNELS + 1))
    if ranges is None:
        ranges = "±80"
    if isinstance(ranges, str):
        indexes = [_range_of(ranges)] * len(numbers)
    else:
        names = list(ranges)
        if len(names) != len(numbers):
            raise ValueError(f"ranges: {len(names)} given for {len(numbers)} channels; give one "
                             "for all or one per channel")
        indexes = [_range_of(n) for n in names]
    if reference is None:
        reference = 5.0
    if isinstance(reference, bool) or reference not in (2.5, 5.0):
        raise ValueError(f"reference: {reference!r} V; the module takes 2.5 or 5.0")
    address, port = _parse_server(server if server is not None else DEFAULT_SERVER)
    native = _kova8.Stream(crate or "", slot if slot is not None else -1, numbers, indexes,
                           0 if reference == 2.5 else 1, address, port)
    return Module(native, scaler)
