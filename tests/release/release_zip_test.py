#!/usr/bin/env python3
"""The release zip's writer: the time it stores for any epoch, and the same bytes every time."""
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

WRITER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "release_zip.py")


def write(folder, zip_name, epoch, entries):
    args = [sys.executable, WRITER, os.path.join(folder, zip_name), str(epoch)]
    for name, data in entries:
        path = os.path.join(folder, "in-" + name)
        with open(path, "wb") as f:
            f.write(data)
        args.append(f"{name}={path}")
    return subprocess.run(args, capture_output=True, text=True)


class ReleaseZipTest(unittest.TestCase):
    ENTRIES = [("ulpmcflash.exe", b"MZ" + bytes(range(256)) * 4), ("log.conf", b"* GLOBAL:\r\n"),
               ("user-guide.txt", b"\xef\xbb\xbfULPMCFLASH: USER'S GUIDE\r\n====\r\n")]

    def test_stored_time_for_each_epoch(self):
        cases = [
            (1797458860, (2026, 12, 16, 22, 7, 40)),  # an even second
            (1797458861, (2026, 12, 16, 22, 7, 40)),  # an odd second: zips step in two seconds
            (315532799, (1980, 1, 1, 0, 0, 0)),  # before zip times begin
            (0, (1980, 1, 1, 0, 0, 0)),
        ]
        for epoch, expected in cases:
            with self.subTest(epoch=epoch), tempfile.TemporaryDirectory() as folder:
                result = write(folder, "r.zip", epoch, self.ENTRIES)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                with zipfile.ZipFile(os.path.join(folder, "r.zip")) as archive:
                    infos = archive.infolist()
                    self.assertEqual([i.filename for i in infos], [n for n, _ in self.ENTRIES])
                    self.assertEqual({i.date_time for i in infos}, {expected})
                    for info, (_, data) in zip(infos, self.ENTRIES):
                        self.assertEqual(archive.read(info), data)

    def test_same_files_give_same_bytes(self):
        with tempfile.TemporaryDirectory() as folder:
            for zip_name in ("a.zip", "b.zip"):
                result = write(folder, zip_name, 1797458861, self.ENTRIES)
                self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(folder, "a.zip"), "rb") as a, \
                    open(os.path.join(folder, "b.zip"), "rb") as b:
                self.assertEqual(a.read(), b.read())

    def test_bad_arguments_are_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            result = subprocess.run([sys.executable, WRITER, os.path.join(folder, "x.zip"), "0"],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 2)
            self.assertIn("Usage: release_zip.py", result.stderr)
            self.assertFalse(os.path.exists(os.path.join(folder, "x.zip")))


if __name__ == "__main__":
    unittest.main()
