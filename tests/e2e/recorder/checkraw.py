#!/usr/bin/env python3
"""Recomputes a kova8-record CSV from its --raw file with h5py alone, and
loads a whole CSV with pandas as an analyst would.

checkraw.py CSV RAW whole|killed [GROUP]

GROUP: the module's group in a file of several modules ("/CRATE_SLOT").

Every row's mean, min, max and std are summed from the raw samples in the
order they arrived and printed with the CSV's 7 decimals; they must be the
CSV's text. "whole": every segment holds exactly its rows' samples. "killed"
(the recorder got SIGKILL): the CSV may have one more row than the raw file,
the raw file a part of a block more, and a torn last line is not a row. Prints what differs; exit 1 if anything does.
"""
import math
import sys

import h5py

csv_path, raw_path, mode = sys.argv[1:4]
group = sys.argv[4] if len(sys.argv) > 4 else "/"
with open(csv_path, newline="") as f:
    text = f.read()
lines = text.split("\r\n")
lines.pop()  # after the last CRLF: empty, or a torn row
header = lines[0].split(",")
rows = [dict(zip(header, line.split(","))) for line in lines[1:]]

problems = []
raw = h5py.File(raw_path, "r")[group]
channels = [int(c) for c in raw.attrs["channels"]]
for key in ("crate_serial", "module_serial", "start_utc", "units"):
    value = raw.attrs[key]
    if not isinstance(value, bytes) or not value:
        problems.append(f"attribute {key}: {value!r}")

taken = {}
missing = 0
for row in rows:
    segment = int(row["segment"])
    n = int(row["samples"])
    name = f"segment_{segment}"
    at = taken.get(segment, 0)
    if at == 0 and name in raw:
        first = raw[name].attrs["first_sample_utc"].decode()
        if first != row["time_utc"]:
            problems.append(f"{name}: first_sample_utc {first}, row {row['block']} {row['time_utc']}")
    taken[segment] = at + n
    if name not in raw or raw[name].shape[0] < at + n:
        missing += 1
        continue
    block = raw[name][at:at + n, :]
    for k, ch in enumerate(channels):
        xs = [float(x) for x in block[:, k]]
        total = shifted = squares = 0.0
        for x in xs:
            total += x
            d = x - xs[0]
            shifted += d
            squares += d * d
        spread = squares - shifted * shifted / n
        std = math.sqrt(spread / (n - 1)) if n > 1 and spread > 0 else 0.0
        for what, value in (("mean", total / n), ("min", min(xs)), ("max", max(xs)), ("std", std)):
            column = f"ch{ch}_{what}_mV"
            if column in row and f"{value:.7f}" != row[column]:
                problems.append(f"block {row['block']} {column}: {value:.7f}, CSV {row[column]}")

if missing > (1 if mode == "killed" else 0):
    problems.append(f"{missing} rows without their samples")
for name in raw:
    if not name.startswith("segment_"):
        problems.append(f"unexpected {name}")
        continue
    rows_of = taken.get(int(name[len("segment_"):]), 0)
    held = raw[name].shape[0]
    # A killed writer may leave a part of the block it was in.
    if mode == "whole" and held != rows_of:
        problems.append(f"{name}: {held} frames, the CSV's rows {rows_of}")
if mode == "whole":
    # The CSV as an analyst loads it: pandas with no options gives the same
    # table, its figures as numbers.
    import pandas

    table = pandas.read_csv(csv_path)
    if list(table.columns) != header or len(table) != len(rows):
        problems.append(f"pandas: {list(table.columns)} x {len(table)}")
    for column in header:
        if column.endswith("_mV") or column in ("segment", "samples", "elapsed_s"):
            if not pandas.api.types.is_numeric_dtype(table[column]):
                problems.append(f"pandas: {column} is {table[column].dtype}")
print(f"rows {len(rows)} segments {len(taken)} frames {sum(taken.values())}")
for p in problems[:20]:
    print(p)
sys.exit(1 if problems else 0)
