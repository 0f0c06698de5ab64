"""kova8-tango: a Tango device server with one device (class Kova8) per KOVA8 module.

Each block's mean, and the minimum and maximum since the last ResetPeaks, of
every enabled channel, in its unit from the setup (mV without one); change and
archive events are pushed for every block. State: ON when ready (stopped),
RUNNING while measuring, FAULT while the module is lost or cannot be had (it
is tried again every second and comes back to RUNNING by itself), ALARM while
a channel is beyond an alarm limit of the setup.

    kova8-tango INSTANCE          # the server, its devices defined in the Tango database
"""

import math
import threading
import time
import warnings

import numpy as np
import tango
from tango import AttrQuality, AttrWriteType, DevState
from tango.server import Device, attribute, command, device_property, run

import kova8

__all__ = ["Kova8", "main"]

_CHANNELS = range(1, 9)
# A setup's or the module's failure is tried again this often.
_RETRY_SECONDS = 1.0
# How often the module's link is looked at while the stream waits.
_WATCH_SECONDS = 0.2


class Kova8(Device):
    """One KOVA8 module: channel means, peaks, state and events for every block."""

    Server = device_property(dtype=str, default_value=kova8.DEFAULT_SERVER,
                             doc="The crate server, ADDRESS:PORT.")
    Crate = device_property(dtype=str, default_value="",
                            doc="The crate's serial; empty: any crate.")
    Slot = device_property(dtype=int, default_value=0, doc="The slot 1-16; 0: the first KOVA8.")
    Channels = device_property(dtype=(int,), default_value=list(_CHANNELS),
                               doc="The channels measured, 1-8.")
    Ranges = device_property(dtype=(str,), default_value=["±80"],
                             doc="One range for all channels or one per channel.")
    Reference = device_property(dtype=float, default_value=5.0,
                                doc="The reference voltage, 2.5 or 5.0 V.")
    BlockSeconds = device_property(dtype=float, default_value=0.1,
                                   doc="Seconds of samples behind each mean.")
    Setup = device_property(dtype=str, default_value="",
                            doc="A measurement setup file; it overrides every property above.")

    Means = attribute(dtype=(float,), max_dim_x=8, access=AttrWriteType.READ,
                      doc="Each enabled channel's mean over the last block, in channel order.")

    def init_device(self):
        """Reads the properties and starts measuring."""
        super().init_device()
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._module = None
        self._threads = []
        self._values = {}  # attribute name -> latest value
        self._means = []
        self._channels = []
        self._units = {}
        self._tare = {}  # channel -> mV taken off before scaling
        self._setup_tare = {}
        self._raw_means = {}
        self._peaks = {}  # channel -> [min, max]
        self._alarm = {}  # channel -> in alarm
        self._limits = {}
        self.set_change_event("Means", True, False)
        self.set_archive_event("Means", True, False)
        self.set_change_event("State", True, False)
        self.set_change_event("Status", True, False)
        self._set(DevState.ON, "Ready, not measuring")
        if getattr(self, "_dynamic_ready", False):
            self._start()

    def initialize_dynamic_attributes(self):
        """Channel1 ... Channel8 with their Min and Max, then the measurement starts."""
        for c in _CHANNELS:
            for suffix, doc in (("", "mean over the last block"),
                                ("Min", "lowest block value since ResetPeaks"),
                                ("Max", "highest block value since ResetPeaks")):
                name = f"Channel{c}{suffix}"
                attr = tango.Attr(name, tango.DevDouble, tango.READ)
                props = tango.UserDefaultAttrProp()
                props.set_description(f"Channel {c}: {doc}")
                attr.set_default_properties(props)
                self.add_attribute(attr, self._read_channel)
                self.set_change_event(name, True, False)
                self.set_archive_event(name, True, False)
        self._dynamic_ready = True
        self._start()

    def delete_device(self):
        """Stops measuring and closes the module."""
        self._halt()

    # -- attributes -------------------------------------------------------

    def read_Means(self):
        with self._lock:
            return list(self._means)

    def _read_channel(self, attr):
        with self._lock:
            value = self._values.get(attr.get_name())
        if value is None or math.isnan(value):
            attr.set_value_date_quality(float("nan"), time.time(), AttrQuality.ATTR_INVALID)
        else:
            attr.set_value(value)

    # -- commands ---------------------------------------------------------

    @command(doc_in="Starts measuring (opens the module).")
    def Start(self):
        self._start()

    @command(doc_in="Stops measuring and closes the module.")
    def Stop(self):
        self._halt()
        self._set(DevState.ON, "Ready, not measuring")

    @command(doc_in="Takes each channel's last mean in mV as its zero from now on.")
    def Tare(self):
        with self._lock:
            if not self._raw_means:
                raise RuntimeError("no block measured yet: nothing to tare")
            self._tare.update(self._raw_means)
            self._peaks.clear()

    @command(doc_in="Forgets the minimum and maximum of every channel.")
    def ResetPeaks(self):
        with self._lock:
            self._peaks.clear()

    # -- the measurement --------------------------------------------------

    def _set(self, state, status):
        if self.get_state() != state or self.get_status() != status:
            self.set_state(state)
            self.set_status(status)
            try:
                self.push_change_event("State", state)
                self.push_change_event("Status", status)
            except tango.DevFailed:
                pass

    def _open_arguments(self):
        if self.Setup:
            return dict(setup=self.Setup, server=self.Server
                        if self.Server != kova8.DEFAULT_SERVER else None)
        ranges = list(self.Ranges)
        return dict(crate=self.Crate or None, slot=self.Slot or None,
                    channels=list(self.Channels),
                    ranges=ranges[0] if len(ranges) == 1 else ranges,
                    reference=self.Reference, server=self.Server)

    def _start(self):
        if any(t.is_alive() for t in self._threads):
            return
        self._stop.clear()
        self._threads = [threading.Thread(target=self._measure, name="kova8-measure", daemon=True),
                         threading.Thread(target=self._watch, name="kova8-watch", daemon=True)]
        for t in self._threads:
            t.start()

    def _halt(self):
        self._stop.set()
        with self._lock:
            module = self._module
        if module is not None:
            module.close()
        for t in self._threads:
            t.join(5)
        self._threads = []

    def _watch(self):
        with tango.EnsureOmniThread():
            while not self._stop.wait(_WATCH_SECONDS):
                with self._lock:
                    module = self._module
                lost = module.lost if module is not None else None
                if lost:
                    self._set(DevState.FAULT, f"Module lost, reopening it every second: {lost}")

    def _measure(self):
        with tango.EnsureOmniThread():
            while not self._stop.is_set():
                try:
                    module = kova8.open(**self._open_arguments())
                except ValueError as e:
                    self._set(DevState.FAULT, f"Bad property: {e}")
                    return
                except kova8.Error as e:
                    self._set(DevState.FAULT, f"{e}; trying again every second")
                    self._stop.wait(_RETRY_SECONDS)
                    continue
                try:
                    self._prepare(module)
                    i = module.info
                    self._running_status = (
                        f"Measuring {i.crate}:{i.slot} ({i.serial}), channels "
                        f"{','.join(map(str, i.channels))} at {i.sample_rate_hz:g} Hz, "
                        f"block {self._block_seconds:g} s")
                    self._set(DevState.RUNNING, self._running_status)
                    for block in module.stream(self._block_seconds):
                        self._publish(module, block)
                        if self._stop.is_set():
                            break
                except kova8.Error as e:
                    if not self._stop.is_set():
                        self._set(DevState.FAULT, f"{e}; trying again every second")
                        self._stop.wait(_RETRY_SECONDS)
                finally:
                    with self._lock:
                        self._module = None
                    module.close()

    def _prepare(self, module):
        setup = module.setup
        self._block_seconds = (setup["block_seconds"] if setup else self.BlockSeconds)
        units = module.units or ("mV",) * len(module.info.channels)
        with self._lock:
            self._module = module
            self._channels = list(module.info.channels)
            self._units = dict(zip(self._channels, units))
            self._setup_tare = {c: 0.0 for c in self._channels}
            self._limits = {}
            if setup:
                chosen = next(m for m in setup["modules"]
                              if (m["crate"], m["slot"]) == (module.info.crate, module.info.slot))
                for ch in chosen["channels"]:
                    self._setup_tare[ch["channel"]] = ch["tare_mV"]
                    self._limits[ch["channel"]] = ch["limits"]
            for c, t in self._setup_tare.items():
                self._tare.setdefault(c, t)
        for c in _CHANNELS:
            unit = self._units.get(c, "")
            for suffix in ("", "Min", "Max"):
                attr = self.get_device_attr().get_attr_by_name(f"Channel{c}{suffix}")
                props = attr.get_properties()
                if props.unit != unit:
                    props.unit = unit
                    attr.set_properties(props)

    def _alarm_of(self, channel, value):
        limits = self._limits.get(channel)
        if not limits:
            return False
        hysteresis = limits.get("hysteresis") or 0.0
        low, high = limits.get("alarm_low"), limits.get("alarm_high")
        was = self._alarm.get(channel, False)
        margin = -hysteresis if was else 0.0
        now = (high is not None and value >= high + margin) or \
              (low is not None and value <= low - margin)
        self._alarm[channel] = now
        return now

    def _publish(self, module, block):
        channels = list(block.channels)
        raw_means = block.samples.mean(axis=0)
        with self._lock:
            tare = np.array([self._tare.get(c, 0.0) for c in channels])
            base = np.array([self._setup_tare.get(c, 0.0) for c in channels])
        if block.values is not None:
            values = module._scaler.scale(module.info.crate, module.info.slot, channels,
                                          block.samples - (tare - base))
        else:
            values = block.samples - tare
        means = values.mean(axis=0)
        lows, highs = values.min(axis=0), values.max(axis=0)
        alarms = []
        with self._lock:
            self._raw_means = dict(zip(channels, raw_means.tolist()))
            self._means = means.tolist()
            for j, c in enumerate(channels):
                peak = self._peaks.setdefault(c, [lows[j], highs[j]])
                peak[0], peak[1] = min(peak[0], lows[j]), max(peak[1], highs[j])
                self._values[f"Channel{c}"] = float(means[j])
                self._values[f"Channel{c}Min"] = float(peak[0])
                self._values[f"Channel{c}Max"] = float(peak[1])
                if self._alarm_of(c, float(means[j])):
                    alarms.append(f"channel {c} at {means[j]:g} {self._units.get(c, '')}")
            pushed = {name: v for name, v in self._values.items()}
            spectrum = list(self._means)
        if alarms:
            self._set(DevState.ALARM, "Alarm limit crossed: " + "; ".join(alarms))
        else:
            self._set(DevState.RUNNING, self._running_status)
        for name, value in pushed.items():
            self.push_change_event(name, value)
            self.push_archive_event(name, value)
        self.push_change_event("Means", spectrum)
        self.push_archive_event("Means", spectrum)


def main(args=None):
    """Runs the server: kova8-tango INSTANCE [Tango options]."""
    # The state and the status say what a gap's warning would, to every client.
    warnings.filterwarnings("ignore", category=kova8.GapWarning)
    return run((Kova8,), args=args)


if __name__ == "__main__":
    main()
