#!/usr/bin/env python3
"""Judges one scenario of tests/windows/scenarios.sh: the two worlds' outputs and machines.

  scenario_check.py output LINUX_FILE WINE_FILE
      Both outputs must be the same text once timestamps are normalised and CR LF is LF.
  scenario_check.py tools-folder FILE LINUX_FOLDER WINE_FOLDER
      Rewrites FILE (the original kept as FILE.raw) with the tool folder's path as either world
      spells it (the host path; wine's Z: path, separators included) replaced by <tools>.
  scenario_check.py expect FILE LINE...
      Each LINE must be a whole line of the output: either as printed, or a log line as
      "LEVEL message" without its timestamp and logger. A LINE holding what msg
      (expect_messages.sh) writes for a text it refused fails with msg's reason.
  scenario_check.py trace-in-file-only OUTPUT LOG_FILE
      OUTPUT holds no TRACE log line; LOG_FILE holds TRACE lines.
  scenario_check.py machines CHECK LINUX_SIM WINE_SIM [IMAGE | BEFORE_SIM]
      The machine each world left behind (read with ulpmc-sim status --json and dump) must
      satisfy CHECK, and the two must agree on everything a run changes except the sleep counts.
      CHECK: flashed (the EC holds IMAGE exactly and runs its version), unchanged (the EC's
      memory, mode and version are those of the machine in BEFORE_SIM, as prepared), devices
      (only the device check), none (no machine in either world).
      Every CHECK but none also wants every present device enabled (but those the environment's
      SCENARIO_LEFT_DISABLED names, separated by commas, which must be disabled), and every fault
      the scenario set up to have fired at least once (a fault that never fires proves nothing).
  scenario_check.py messages HEADER
      Prints each text constant of the tool's message header (inline constexpr char kName[] = one
      or more adjacent string literals;) as its name, a NUL, its text, a NUL. Refuses a header it
      cannot read so, naming the place, rather than hand on a text the compiler would read
      otherwise.

Prints what differs and exits 1 on any mismatch. ULPMC_SIM (the ulpmc-sim binary) must be set.
"""
import difflib
import json
import os
import re
import subprocess
import sys

# Anywhere in a line: progress dots are printed without a line end before the next log line.
TIMESTAMP = re.compile(rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} ")


def normalise(data):
    data = data.replace(b"\r\n", b"\n")
    return TIMESTAMP.sub(b"<time> ", data).decode("utf-8", "replace")


def compare_output(linux_file, wine_file):
    with open(linux_file, "rb") as f:
        linux = normalise(f.read())
    with open(wine_file, "rb") as f:
        wine = normalise(f.read())
    if linux == wine:
        return []
    diff = difflib.unified_diff(linux.splitlines(), wine.splitlines(), "linux", "wine",
                                lineterm="", n=2)
    shown = [line if len(line) <= 160 else line[:160] + "..." for line in list(diff)[:60]]
    return ["output differs between the worlds:"] + ["  " + line for line in shown]


LOG_LINE = re.compile(r"^<time> (TRACE|DEBUG|INFO|WARNING|ERROR|FATAL|VERBOSE) \[default\] "
                      r"(?:\[[^\]]*\] \[[^\]]*\] )?(.*)$")


# What msg (expect_messages.sh) writes in place of a text it refused to give: a line holding it is
# refused with msg's reason, never looked for.
REFUSED = "<msg refused> "


def expect_lines(output_file, expected):
    refused = [line for line in expected if REFUSED in line]
    if refused:
        return [f"expected line refused: {line[line.index(REFUSED) + len(REFUSED):]}"
                for line in refused]
    with open(output_file, "rb") as f:
        lines = normalise(f.read()).split("\n")
    seen = set(lines)
    for line in lines:
        # Progress dots may stand before a log line; the line proper starts at its timestamp.
        at = line.find("<time> ")
        match = LOG_LINE.match(line[at:]) if at >= 0 else None
        if match:
            seen.add(f"{match.group(1)} {match.group(2)}")
    return [f"expected line missing: {line}" for line in expected if line not in seen]


def levels_logged(path):
    with open(path, "rb") as f:
        lines = normalise(f.read()).split("\n")
    levels = []
    for line in lines:
        at = line.find("<time> ")
        match = LOG_LINE.match(line[at:]) if at >= 0 else None
        if match:
            levels.append(match.group(1))
    return levels


def trace_in_file_only(output_file, log_file):
    problems = []
    on_console = levels_logged(output_file).count("TRACE")
    if on_console:
        problems.append(f"{on_console} TRACE lines on standard output")
    if not os.path.exists(log_file) or "TRACE" not in levels_logged(log_file):
        problems.append(f"no TRACE line in {log_file}")
    return problems


def sim_tool():
    tool = os.environ.get("ULPMC_SIM")
    if not tool:
        sys.exit("scenario_check: ULPMC_SIM is not set")
    return tool


def status(sim_dir):
    result = subprocess.run([sim_tool(), "--dir", sim_dir, "status", "--json"],
                            capture_output=True, text=True, check=False)
    if result.returncode != 0:
        return None
    return json.loads(result.stdout)


def dump(sim_dir):
    path = os.path.join(sim_dir, "dump.txt")
    result = subprocess.run([sim_tool(), "--dir", sim_dir, "dump", path],
                            capture_output=True, text=True, check=False)
    return path if result.returncode == 0 else None


def image_bytes(image):
    """The bytes of a TI-TXT file by address, as the format defines them."""
    memory = {}
    address = None
    with open(image, encoding="ascii", errors="replace") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            if line.startswith("@"):
                address = int(line[1:], 16)
            elif line.lower() == "q":
                break
            else:
                for pair in line.split():
                    memory[address] = int(pair, 16)
                    address += 1
    return memory


def image_version(image):
    memory = image_bytes(image)
    record = [memory.get(0x8000 + i, 0xFF) for i in range(36)]
    words = [record[0] | record[1] << 8, record[2] | record[3] << 8]
    text = bytes(record[4:36]).split(b"\0", 1)[0].decode("latin-1")
    return words, text


def same_memory(first, second):
    """srec_cmp: the same bytes at the same addresses, whatever the layout of the files."""
    result = subprocess.run(["srec_cmp", first, "-Texas_Instruments_TeXT", second,
                             "-Texas_Instruments_TeXT"], capture_output=True, text=True,
                            check=False)
    return result.returncode == 0, (result.stdout + result.stderr).strip()


# What both worlds must agree on; the sleep counters differ by design (wine sleeps for real and
# the machine never hears of it).
def comparable(machine):
    keep = {key: machine[key] for key in ("board", "mode", "fw_version", "registers",
                                          "bootloader", "devices", "switch_history",
                                          "written_bytes")}
    keep["counters"] = {key: value for key, value in machine["counters"].items()
                        if key not in ("sleep_calls", "slept_ms")}
    keep["faults"] = machine["faults"]
    return keep


def check_machine(name, machine, check, reference):
    problems = []
    if check == "flashed":
        words, text = image_version(reference)
        seen = machine["fw_version"]
        if machine["mode"] != "application" or seen["words"] != words or seen["string"] != text:
            problems.append(f"{name}: EC runs {machine['mode']} {seen['words']} "
                            f"'{seen['string']}', expected application {words} '{text}'")
    elif check == "unchanged":
        before = status(reference)
        if before is None:
            problems.append(f"{name}: no machine as prepared in {reference}")
        elif (machine["mode"], machine["fw_version"]) != (before["mode"], before["fw_version"]):
            problems.append(f"{name}: EC runs {machine['mode']} {machine['fw_version']}, "
                            f"before the run {before['mode']} {before['fw_version']}")
    left = set(filter(None, os.environ.get("SCENARIO_LEFT_DISABLED", "").split(",")))
    for device, state in machine["devices"].items():
        if device in left:
            if state["enabled"]:
                problems.append(f"{name}: {device} is enabled, expected left disabled")
        elif state["present"] and not state["enabled"]:
            problems.append(f"{name}: {device} is left disabled")
    for fault, rule in machine["faults"].items():
        if rule["active"] and rule["hits"] == 0:
            problems.append(f"{name}: fault {fault} never fired")
    return problems


def compare_machines(check, linux_sim, wine_sim, image):
    if check == "none":
        problems = []
        if os.path.exists(os.path.join(linux_sim, "machine.bin")):
            problems.append("linux: a machine appeared")
        wine = status(wine_sim)
        if wine is None or wine["board"] != "none":
            problems.append("wine: the driver's machine is not one without EC")
        return problems
    problems = []
    machines = {}
    for name, sim_dir in (("linux", linux_sim), ("wine", wine_sim)):
        machine = status(sim_dir)
        if machine is None:
            problems.append(f"{name}: no machine to judge in {sim_dir}")
            continue
        machines[name] = machine
        problems += check_machine(name, machine, check, image)
        if check in ("flashed", "unchanged"):
            expected = image if check == "flashed" else dump(image)
            dumped = dump(sim_dir)
            same, text = same_memory(expected, dumped) if dumped and expected else \
                (False, "dump failed")
            if not same:
                what = os.path.basename(image) if check == "flashed" else "before the run"
                problems.append(f"{name}: EC memory differs from {what}: {text}")
    if len(machines) == 2:
        linux, wine = comparable(machines["linux"]), comparable(machines["wine"])
        for key in linux:
            if linux[key] != wine[key]:
                problems.append(f"machines differ in {key}: linux {json.dumps(linux[key])} "
                                f"wine {json.dumps(wine[key])}")
        linux_dump, wine_dump = dump(linux_sim), dump(wine_sim)
        if linux_dump and wine_dump:
            same, text = same_memory(linux_dump, wine_dump)
            if not same:
                problems.append(f"EC memory differs between the worlds: {text}")
    return problems


def name_tools_folder(path, linux_folder, wine_folder):
    with open(path, "rb") as f:
        data = f.read()
    with open(path + ".raw", "wb") as f:
        f.write(data)
    spellings = [(linux_folder + "/").encode("utf-8"),
                 ("Z:" + wine_folder.replace("/", "\\") + "\\").encode("utf-8")]
    for spelling in spellings:
        data = data.replace(spelling, b"<tools>/")
    with open(path, "wb") as f:
        f.write(data)
    return []


# The escapes a message text may use; any other is refused, never guessed at.
ESCAPES = {'"': '"', "\\": "\\", "'": "'", "n": "\n", "t": "\t", "r": "\r"}
TOKEN = re.compile(r'\s+|//[^\n]*|/\*.*?\*/|"(?:[^"\\\n]|\\.)*"|[A-Za-z_]\w*|\d\w*|.', re.S)
DECLARATION = ["inline", "constexpr", "char", None, "[", "]", "="]


def literal_text(token, where):
    """The characters of a C string literal token, or a reason it is not one we read."""
    if not (len(token) >= 2 and token[0] == '"' and token[-1] == '"'):
        return None, f"{where}: {token!r} is no string literal"
    text, body, at = [], token[1:-1], 0
    while at < len(body):
        if body[at] == "\\":
            escape = body[at + 1]
            if escape not in ESCAPES:
                return None, f"{where}: escape \\{escape} is not one this reader knows"
            text.append(ESCAPES[escape])
            at += 2
        else:
            text.append(body[at])
            at += 1
    return "".join(text), None


def message_texts(header):
    """{name: text} of every `inline constexpr char kName[] = "..." "...";` in the header."""
    with open(header, encoding="utf-8") as f:
        source = f.read()
    def line_of(offset):
        return source.count("\n", 0, offset) + 1

    tokens = []
    for match in TOKEN.finditer(source):
        token = match.group(0)
        if token.isspace() or token.startswith("//") or token.startswith("/*"):
            continue
        if token == '"' or source.startswith("/*", match.start()):
            return None, f"{header}:{line_of(match.start())}: unterminated string or comment"
        tokens.append((token, match.start()))
    texts = {}
    at = 0
    while at < len(tokens):
        words = [token for token, _ in tokens[at:at + len(DECLARATION)]]
        if len(words) == len(DECLARATION) and all(
                want is None or want == word for want, word in zip(DECLARATION, words)):
            name, offset = tokens[at + 3]
            where = f"{header}:{line_of(offset)}: {name}"
            if not re.fullmatch(r"k\w+", name):
                return None, f"{where}: not a constant's name"
            if name in texts:
                return None, f"{where}: defined twice"
            at += len(DECLARATION)
            parts = []
            while at < len(tokens) and tokens[at][0].startswith('"'):
                part, problem = literal_text(tokens[at][0], where)
                if problem:
                    return None, problem
                parts.append(part)
                at += 1
            if not parts or at >= len(tokens) or tokens[at][0] != ";":
                return None, f"{where}: not one or more string literals and a ';'"
            texts[name] = "".join(parts)
        at += 1
    if not texts:
        return None, f"{header}: no message texts"
    return texts, None


def print_messages(header):
    texts, problem = message_texts(header)
    if problem:
        return [problem]
    out = sys.stdout.buffer
    for name, text in texts.items():
        out.write(name.encode("utf-8") + b"\0" + text.encode("utf-8") + b"\0")
    out.flush()
    return []


def main(argv):
    if len(argv) == 4 and argv[1] == "output":
        problems = compare_output(argv[2], argv[3])
    elif len(argv) == 5 and argv[1] == "tools-folder":
        problems = name_tools_folder(argv[2], argv[3], argv[4])
    elif len(argv) == 4 and argv[1] == "trace-in-file-only":
        problems = trace_in_file_only(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "messages":
        problems = print_messages(argv[2])
    elif len(argv) >= 3 and argv[1] == "expect":
        problems = expect_lines(argv[2], argv[3:])
    elif len(argv) in (5, 6) and argv[1] == "machines" and \
            argv[2] in ("flashed", "unchanged", "devices", "none"):
        if argv[2] in ("flashed", "unchanged") and len(argv) != 6:
            sys.exit(f"scenario_check: {argv[2]} needs the image or the machine before the run")
        problems = compare_machines(argv[2], argv[3], argv[4], argv[5] if len(argv) == 6 else None)
    else:
        sys.exit(__doc__)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
