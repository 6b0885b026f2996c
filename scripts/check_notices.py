#!/usr/bin/env python3
"""Checks the licence notices of src/app/LICENSES.txt against the link map of ulpmcflash.exe.

Usage: check_notices.py LINK_MAP LICENSES_TXT

Every input the linker took code from (an object file, or a member of an archive) needs the
notices of the software it comes from: the files the build made itself are ours, except the
logging library; every other file must belong to a Debian package whose notices are known here
(dpkg tells). Both ways must hold: each notice a linked input needs is in LICENSES.txt, and each
copyright line of LICENSES.txt belongs to a notice some linked input needs. Exits 1 with the
reasons otherwise; a new library in the link then needs its notice in LICENSES.txt and a line here.
"""
import os
import re
import subprocess
import sys

# Each notice: the lines by which LICENSES.txt shows it (its heading and copyright lines).
NOTICES = {
    "Easylogging++": ["Easylogging++", "Copyright (c) 2012-2018 Amrayn Web Services",
                      "Copyright (c) 2012-2018 @abumusamq"],
    "mingw-w64": ["mingw-w64 runtime", "Copyright (c) 2009-2016 the mingw-w64 project"],
    "mingw-w64 gdtoa (Lucent)": ["Copyright (c) 1997-2001 Lucent Technologies"],
    "mingw-w64 gdtoa (David M. Gay)": ["Copyright (c) 2004, 2005 David M. Gay",
                                       "Copyright (c) 1998, 2000 Lucent Technologies"],
    "mingw-w64 formatted output (Keith Marshall)": ["Written by Keith Marshall"],
    "mingw-w64 math (Sun)": ["Copyright (C) 1993 Sun Microsystems, Inc."],
    "mingw-w64 BSD (University of California)":
        ["Copyright (c) 1988, 1993 The Regents of the University of California"],
    "mingw-w64 getopt (NetBSD, ISC)": ["Copyright (c) 2000 The NetBSD Foundation, Inc."],
    "winpthreads": ["winpthreads", "Copyright (c) 2011-2016 mingw-w64 project",
                    "Copyright (c) 2010 Lockless Inc."],
    "GCC runtime": ["GCC runtime libraries", "Copyright (C) 1986-2022 Free Software Foundation, Inc.",
                    "GCC RUNTIME LIBRARY EXCEPTION",
                    "Copyright (C) 2009 Free Software Foundation, Inc. <http://fsf.org/>"],
    "C++ library STL (HP, SGI)": ["Copyright (c) 1994 Hewlett-Packard Company",
                                  "Copyright (c) 1996-1999 Silicon Graphics Computer Systems, Inc."],
}

# mingw-w64's runtime is under its own notice except these source files (the Debian package's
# copyright file); the archive members are named after them: lib64_libmingwex_a-<source>.o.
MINGW_MEMBER_NOTICES = [
    (r"(arithchk|dmisc|dtoa|g__fmt|g_dfmt|g_ffmt|g_xfmt|gdtoa|gethex|gmisc|hd_init|hexnan|misc|"
     r"smisc|strtodg|strtof|strtopx|sum|ulp)", ["mingw-w64 gdtoa (Lucent)"]),
    (r"(qnan|strtodnrp)", ["mingw-w64 gdtoa (David M. Gay)"]),
    (r"mingw_pformat", ["mingw-w64 gdtoa (Lucent)", "mingw-w64 formatted output (Keith Marshall)"]),
    (r"(mingw_v?s?n?f?printf|basename|dirname)", ["mingw-w64 formatted output (Keith Marshall)"]),
    (r"(s_erf|sf_erf|e_fmodf?|e_powf?|e_remainderf?)", ["mingw-w64 math (Sun)"]),
    (r"strtok_r", ["mingw-w64 BSD (University of California)"]),
    (r"getopt", ["mingw-w64 getopt (NetBSD, ISC)"]),
]


def linked_inputs(map_text):
    """The files the linker took code from: (path, member or None)."""
    inputs = set()
    in_members = False
    for line in map_text.splitlines():
        if line.startswith("Archive member included"):
            in_members = True
            continue
        if in_members and line and not line[0].isspace():
            match = re.match(r"(\S.*?\.a)\(([^()]+)\)", line)
            if match:
                inputs.add((match.group(1), match.group(2)))
                continue
            in_members = False
        match = re.match(r"LOAD (\S+\.(o|obj|res))$", line)
        if match:
            inputs.add((match.group(1), None))
    return inputs


def owning_packages(paths):
    """Debian package of each system file (by its real path)."""
    real = {path: os.path.realpath(path) for path in paths}
    result = subprocess.run(["dpkg-query", "-S", *sorted(set(real.values()))], capture_output=True,
                            text=True, check=False)
    owner = {}
    for line in result.stdout.splitlines():
        package, _, path = line.partition(": ")
        owner[path.strip()] = package.split(":")[0]
    return {path: owner.get(real[path]) for path in paths}


def notices_for(path, member, package):
    name = os.path.basename(path)
    if not path.startswith("/"):
        # Built here: ours, except the logging library compiled from its Debian source.
        return ["Easylogging++"] if name == "libeasylogging.a" else []
    if package is None:
        return None
    if package.startswith(("gcc-mingw-w64", "g++-mingw-w64")):
        return ["GCC runtime", "C++ library STL (HP, SGI)"] if name == "libstdc++.a" else ["GCC runtime"]
    if package.startswith("mingw-w64-"):
        if name in ("libpthread.a", "libwinpthread.a"):
            return ["winpthreads"]
        notices = ["mingw-w64"]
        if member:
            source = re.sub(r"^lib\d*_lib\w+?_a-", "", member).rsplit(".", 1)[0]
            for pattern, extra in MINGW_MEMBER_NOTICES:
                if re.fullmatch(pattern, source):
                    notices += extra
        return notices
    return None


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    map_path, licences_path = sys.argv[1:]
    with open(map_path, encoding="utf-8", errors="replace") as f:
        inputs = linked_inputs(f.read())
    with open(licences_path, encoding="ascii") as f:
        licence_lines = [line.rstrip("\n") for line in f]
    if not inputs:
        print(f"notices: no linked inputs found in {map_path}")
        return 1

    packages = owning_packages(sorted({path for path, _ in inputs if path.startswith("/")}))
    needed = {}
    problems = []
    for path, member in sorted(inputs, key=lambda item: (item[0], item[1] or "")):
        notices = notices_for(path, member, packages.get(path))
        shown = f"{path}({member})" if member else path
        if notices is None:
            problems.append(f"no notice known for {shown} (package {packages.get(path)})")
            continue
        for notice in notices:
            needed.setdefault(notice, shown)

    present = set(licence_lines)
    for notice, first_input in sorted(needed.items()):
        for line in NOTICES[notice]:
            if line not in present:
                problems.append(f"{licences_path} lacks \"{line}\" ({notice}, for {first_input})")
    needed_lines = {line for notice in needed for line in NOTICES[notice]}
    for number, line in enumerate(licence_lines, 1):
        if re.match(r"(Copyright|Written by) ", line) and line not in needed_lines:
            problems.append(f"{licences_path}:{number}: \"{line}\" belongs to nothing in the link")
    if licence_lines[:2] != ["Open Source Software licenses:", "Easylogging++"]:
        problems.append(f"{licences_path} does not begin with the logging library's notice")

    if problems:
        for problem in problems:
            print(f"notices: {problem}")
        return 1
    print(f"notices: {len(inputs)} linked inputs, all covered: {', '.join(sorted(needed))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
