#!/usr/bin/env python3
"""Writes a reproducible zip: the given entries in the given order, each with the same time and
attributes and nothing from the file system but its bytes, so that the same files give the
same zip on any machine, in any time zone, on any day.

Usage: release_zip.py ZIP EPOCH NAME=PATH...
  ZIP    the zip to write
  EPOCH  the entries' time, seconds since 1970 in UTC (zip times start in 1980: earlier is 1980)
  NAME   an entry's name in the zip; PATH the file it holds

Reads the zip back afterwards and fails unless it holds exactly these entries, bytes and time.
"""
import sys
import time
import zipfile

ZIP_EPOCH = (1980, 1, 1, 0, 0, 0)


def entry_time(epoch):
    # A zip keeps seconds in steps of two: an odd second would be read back one second earlier.
    return max(tuple(time.gmtime(epoch - epoch % 2)[:6]), ZIP_EPOCH)


def write_zip(path, date_time, entries):
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the mode below means what it says
            info.external_attr = 0o100644 << 16  # a plain file, rw-r--r--
            archive.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)


def check_zip(path, date_time, entries):
    problems = []
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
        if [info.filename for info in infos] != [name for name, _ in entries]:
            problems.append(f"entries {[info.filename for info in infos]}")
        for info, (name, data) in zip(infos, entries):
            if archive.read(info) != data:
                problems.append(f"{name}: other bytes than its file")
            if info.date_time != date_time:
                problems.append(f"{name}: time {info.date_time}")
    return problems


def main():
    if len(sys.argv) < 4 or any("=" not in arg for arg in sys.argv[3:]):
        print(__doc__.strip().splitlines()[4], file=sys.stderr)
        return 2
    path, epoch = sys.argv[1], int(sys.argv[2])
    entries = []
    for arg in sys.argv[3:]:
        name, source = arg.split("=", 1)
        with open(source, "rb") as f:
            entries.append((name, f.read()))
    date_time = entry_time(epoch)
    write_zip(path, date_time, entries)
    problems = check_zip(path, date_time, entries)
    for problem in problems:
        print(f"release_zip: {path}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
