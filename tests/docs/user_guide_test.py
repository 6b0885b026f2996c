#!/usr/bin/env python3
"""The user's guide against the tool: every console line the guide quotes must come out of a real
run of the built ulpmcflash on a simulated machine, so the guide cannot drift from the tool. Also
the guide's form: plain text for Notepad, no line over 100 characters, no Markdown table, and the
log.conf it shows is the shipped one.

Usage: user_guide_test.py --guide GUIDE --log-conf LOG_CONF --samples DIR --tool ULPMCFLASH
                          --sim ULPMC_SIM --pnpswitch PNPSWITCH --hold-mutex HOLD_MUTEX [--show RUN]
(tests/CMakeLists.txt gives the arguments.) With --show RUN it only prints what that run of RUNS
printed, as the guide's example session shows it: `--show flash` gives the session of section 6.

How the guide quotes the console (its "How to read it" tells its readers the same):
- Paragraphs are separated by blank lines. A paragraph whose first line is indented by four
  spaces or more is verbatim (a command, a file's text, an example session); every other one is
  running text.
- Running text: every text in double quotes is console text of ulpmcflash, a whole line: the
  message of a log line (what follows "<time> <LEVEL> [default] ") or a line printed without
  them ("EC FW VERSION = 0001_0000"). Three dots at the start or end of a quote let the line go
  on before or after it. A level word right before a quote (INFO "...", WARNING "...",
  ERROR "...") must be that line's level. A quote may wrap; its line break counts as one space.
  Text of other programs or of Windows is never put in double quotes.
- Example session: a verbatim paragraph whose first line is a prompt ("C:\\ulpmc>" and a
  command). After "ulpmcflash ARGS" come the lines that run printed, all of them, in order; after
  "echo %ERRORLEVEL%" the exit code of the run before. Each such run must be one real run with
  the same arguments: the same lines (times aside) and exit code.
- Any other verbatim paragraph: a line that begins with a log level and "[default]" ("WARNING
  [default] ..."), after an optional time, is one console line, as a quote is.
- In sessions and verbatim lines, a line indented further than its paragraph's first line goes
  on from the line before, joined by one space.
- Placeholders: a word in angle brackets (<file>) and a lone N match any text; so does the time
  at the start of a log line.

The runs are the table RUNS below: each a fresh machine (ulpmc-sim), a working folder and one
command line. A new quote needs a run that prints it; add one when none does. A run whose result
differs from the one written beside it fails the check, so that no run silently stops showing
what it was made for.
"""
import argparse
import difflib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap

MAX_WIDTH = 100
LEVELS = ("INFO", "WARNING", "ERROR", "TRACE")
TIME = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}"
LOG_LINE = re.compile(r"^(?:" + TIME + r" )?(" + "|".join(LEVELS) + r") \[default\] (.*)$")
PROMPT = re.compile(r"^[A-Za-z]:\\[^>]*>(.*)$")
QUOTE = re.compile(r'(?:\b(' + "|".join(LEVELS) + r') )?"([^"]*)"')
PLACEHOLDER = re.compile(r"<[^<>\s][^<>]*>|\bN\b")


class Run:
    """One run of ulpmcflash on a fresh machine.

    board, vendor: the machine (ulpmc-sim init); driver: the driver file's product version, or
    None for none; settings: `ulpmc-sim set` keys besides the virtual clock; files: name -> text
    (or SAMPLE for the sample firmware) in the working folder; log_conf: the shipped log.conf in
    the working folder; record: lines of a record of disabled devices an earlier run left;
    folder_mode: the record's folder made beforehand with this mode; in_windows_folder: run in
    the machine's C:\\Windows\\System32; no_pnpswitch: PnpSwitch.exe nowhere to be found;
    mutex_held: another process holds the flasher's mutex; interrupt: SIGINT once the update's
    first try begins (real clock). exit_code: the code the run must end with.
    """

    def __init__(self, name, args, exit_code, board="tessel8", vendor=0, driver="1.0", settings=(),
                 files=None, log_conf=False, record=None, folder_mode=None, in_windows_folder=False,
                 no_pnpswitch=False, mutex_held=False, interrupt=False):
        self.name, self.args, self.exit_code = name, args, exit_code
        self.board, self.vendor, self.driver, self.settings = board, vendor, driver, settings
        self.files = files if files is not None else {"ulpmc_fw_2_5.txt": SAMPLE}
        self.log_conf, self.record, self.folder_mode = log_conf, record, folder_mode
        self.in_windows_folder, self.no_pnpswitch = in_windows_folder, no_pnpswitch
        self.mutex_held, self.interrupt = mutex_held, interrupt


SAMPLE = object()
FW = "ulpmc_fw_2_5.txt"
VECTOR = "@FFFE\n00 80\n"
# Firmware texts that are refused with 10; the sample's first lines keep them near a real one.
BAD_TEXTS = {
    "not_at_8000.txt": "@9000\n00 11\n" + VECTOR + "q\n",
    "blank_first_line.txt": "\n@8000\n00 11\n" + VECTOR + "q\n",
    "z_at_line_12.txt": "@8000\n" + "00 11 22 33\n" * 10 + "00 Z1\n" + VECTOR + "q\n",
    "text_after_end.txt": "@8000\n00 11\n" + VECTOR + "q\n@9000\n",
    "beyond.txt": "@8000\n00 11\n" + VECTOR + "@FFFFF\n00 11\nq\n",
    "no_flash.txt": "@8000\n00 11\n" + VECTOR + "@0120\n00 11\nq\n",
    "no_vector.txt": "@8000\n00 11\nq\n",
}


def no_log_file_in_windows_folder(work):
    log = os.path.join(work, "myeasylog.log")
    return not os.path.exists(log) or os.path.getsize(log) == 0


RUNS = [
    # The example session: a Tessel8 flashed from a folder holding the shipped log.conf.
    Run("flash", ["/f", FW], 0, log_conf=True),
    Run("flash-no-log-conf", ["/f", FW], 0),
    Run("flash-corvo8-pack", ["/f", FW], 0, board="corvo8", vendor=1, settings=("accessory-id=1",)),
    Run("version", ["/v"], 0, log_conf=True),
    Run("check", ["/c", "/f", FW], 0, log_conf=True),
    Run("check-low-battery", ["/c", "/f", FW], 8, board="corvo8",
        settings=("accessory-id=1", "charging-status=0x200", "internal-soc=4")),
    Run("check-mutex-held", ["/c", "/f", FW], 8, mutex_held=True),
    Run("not-elevated", ["/f", FW], 8, settings=("elevated=0",)),
    Run("no-pnpswitch", ["/f", FW], 8, no_pnpswitch=True),
    Run("disable-refused", ["/f", FW], 8, settings=("device.battery1.disable-status=5",)),
    Run("interrupted", ["/f", FW], 0, interrupt=True),
    Run("rejected-vendor0", ["/f", FW], 9,
        settings=("reject-rule=off", "fault.message-code=nth:1,times:1000,value:0x09,command:0x10")),
    Run("rejected-vendor1", ["/f", FW], 9, vendor=1,
        settings=("reject-rule=off", "fault.message-code=nth:1,times:1000,value:0x0A,command:0x10")),
    # Vendor 1 resets after a rejection; here that reset cannot be sent.
    Run("rejected-reset-failed", ["/f", FW], 9, vendor=1,
        settings=("reject-rule=off", "fault.message-code=nth:1,times:1000,value:0x09,command:0x10",
                  "fault.ioctl-failure=nth:68,times:1000")),
    Run("no-answer-after-reset", ["/f", FW], 7, settings=("fault.ioctl-failure=nth:29,times:1000",)),
    Run("driver-too-old", ["/f", FW], 5, driver="0.9"),
    Run("no-ec", ["/v"], 5, settings=("fault.interface-absent=nth:1,times:1000",)),
    Run("no-file", ["/f", "missing.txt"], 4),
    Run("left-disabled", ["/f", FW], 0, record=["battery 1"], settings=("device.battery1.enabled=0",)),
    Run("not-enabled-before", ["/f", FW], 0, settings=("device.battery1.enabled=0",),
        record=["# Devices ulpmcflash could not enable again; its next run tries once more.",
                "battery 1"]),
    Run("open-record-folder", ["/v"], 0, folder_mode=0o777),
    Run("bootloader-flash", ["/f", FW], 0, settings=("mode=bootloader",)),
] + [Run("bad-" + name, ["/f", name], 10, files={name: text}) for name, text in BAD_TEXTS.items()] + [
    Run("bootloader-version", ["/v"], 1, settings=("mode=bootloader",)),
    Run("enable-refused", ["/f", FW], 11,
        settings=("device.battery1.enable-status=1223", "device.battery1.enable-refusals=3")),
    Run("upper-case-option", ["/F", FW], 2),
    Run("file-name-missing", ["/f"], 2),
    Run("windows-folder", ["/v"], 0, in_windows_folder=True),
]

def run_tool(run, tools, scratch):
    """Makes the run's machine and folder, runs ulpmcflash, and keeps its console lines."""
    base = os.path.join(scratch, run.name)
    machine, work = os.path.join(base, "machine"), os.path.join(base, "work")
    os.makedirs(work)
    env = dict(os.environ, ULPMC_SIM_DIR=machine, LC_ALL="C.UTF-8")
    path = [] if run.no_pnpswitch else [os.path.dirname(tools.pnpswitch)]
    env["PATH"] = os.pathsep.join(path + ["/usr/bin", "/bin"])

    def sim(*args):
        subprocess.run([tools.sim, *args], env=env, check=True, capture_output=True)

    sim("init", "--board", run.board, "--vendor", str(run.vendor))
    if run.driver is not None:
        sim("driver", "install", "--product", run.driver)
    sim("set", "clock=real" if run.interrupt else "clock=virtual", *run.settings)
    record_folder = os.path.join(machine, "drive_c", "ProgramData", "ulpmcflash")
    if run.record is not None or run.folder_mode is not None:
        os.makedirs(record_folder)
        os.chmod(record_folder, run.folder_mode if run.folder_mode is not None else 0o755)
    if run.record is not None:
        with open(os.path.join(record_folder, "disabled-devices.txt"), "w") as f:
            f.write("\n".join(run.record) + "\n")
    for name, text in run.files.items():
        if text is SAMPLE:
            shutil.copy(os.path.join(tools.samples, FW), os.path.join(work, name))
        else:
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
    if run.log_conf:
        shutil.copy(tools.log_conf, os.path.join(work, "log.conf"))
    if run.in_windows_folder:
        work = os.path.join(machine, "drive_c", "windows", "system32")
        os.makedirs(work, exist_ok=True)
    run.work = work

    holder = None
    release = os.path.join(base, "release")
    if run.mutex_held:
        holder = subprocess.Popen([tools.hold_mutex, release], cwd=work, env=env,
                                  stdout=subprocess.PIPE, text=True)
        if holder.stdout.readline() != "held\n":
            raise RuntimeError(f"{run.name}: hold_mutex did not take the mutex")
    try:
        tool = subprocess.Popen([tools.tool, *run.args], cwd=work, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        out = b""
        if run.interrupt:
            # Read up to the update's first try, while the battery is out of service.
            while b"Try 1 / 5..." not in out:
                chunk = tool.stdout.read1(4096)
                if not chunk:
                    break
                out += chunk
            tool.send_signal(signal.SIGINT)
        rest, _ = tool.communicate(timeout=120)
        out += rest
    finally:
        if holder is not None:
            open(release, "w").close()
            holder.wait(timeout=30)
    run.exit_code_seen = tool.returncode
    run.lines = out.decode("utf-8", errors="replace").replace("\r\n", "\n").split("\n")
    if run.lines and run.lines[-1] == "":
        run.lines.pop()
    return run


# --- reading the guide ---------------------------------------------------------------------


def paragraphs(lines):
    """(number of the first line, lines) of each paragraph."""
    found, current, start = [], [], 0
    for number, line in enumerate(lines, 1):
        if line.strip():
            if not current:
                start = number
            current.append(line)
        elif current:
            found.append((start, current))
            current = []
    if current:
        found.append((start, current))
    return found


def indent(line):
    return len(line) - len(line.lstrip(" "))


def joined(lines):
    """The lines of a verbatim paragraph with their continuations joined, each with its number."""
    base = indent(lines[0][1])
    result = []
    for number, line in lines:
        if result and indent(line) > base:
            result[-1] = (result[-1][0], result[-1][1] + " " + line.strip())
        else:
            result.append((number, line[base:]))
    return result


class Quote:
    def __init__(self, line, text, level=None):
        self.line, self.text, self.level = line, text, level

    def pattern(self):
        text = self.text
        head = text.startswith("...")
        tail = text.endswith("...") and len(text) > 3
        core = text[3 if head else 0:len(text) - 3 if tail else len(text)]
        parts, last = [], 0
        for m in PLACEHOLDER.finditer(core):
            parts.append(re.escape(core[last:m.start()]) + ".+?")
            last = m.end()
        parts.append(re.escape(core[last:]))
        return re.compile((".*" if head else "") + "".join(parts) + (".*" if tail else ""), re.S)


class Session:
    def __init__(self, line, args):
        self.line, self.args, self.output, self.exit_code = line, args, [], None


def command_words(command):
    """The arguments of a command line as cmd.exe hands them over, for the plain cases shown."""
    return [a.strip('"') for a in re.findall(r'"[^"]*"|\S+', command)]


def read_guide(text):
    """The guide's quotes, sessions, message lines and the log.conf it shows, and its form's
    problems."""
    problems, quotes, sessions, log_conf_block = [], [], [], None
    lines = text.split("\n")
    for number, line in enumerate(lines, 1):
        if len(line) > MAX_WIDTH:
            problems.append(f"line {number}: {len(line)} characters, more than {MAX_WIDTH}")
        if line.lstrip().startswith("|") or "\t" in line or line != line.rstrip():
            problems.append(f"line {number}: a table row, a tab or blanks at the end: {line!r}")
    session = None  # the session the paragraph before began or went on with
    for start, para in paragraphs(lines):
        numbered = list(enumerate(para, start))
        if indent(para[0]) < 4:
            session = None
            flat = " ".join(line.strip() for line in para)
            if flat.count('"') % 2:
                problems.append(f"line {start}: a double quote without its pair in this paragraph")
            for m in QUOTE.finditer(flat):
                quotes.append(Quote(start, m.group(2), m.group(1)))
            continue
        if para[0].strip() == "* GLOBAL:":
            log_conf_block = (start, para)
            session = None
            continue
        entries = joined(numbered)
        if not PROMPT.match(entries[0][1]):
            session = None
            for number, line in entries:
                m = LOG_LINE.match(line.strip())
                if m:
                    quotes.append(Quote(number, m.group(2), m.group(1)))
            continue
        # A session; a blank line in it (as the console shows one before each prompt) starts a
        # new paragraph that goes on with it.
        awaiting_code = False
        for number, line in entries:
            prompt = PROMPT.match(line)
            if prompt:
                words = command_words(prompt.group(1))
                awaiting_code = False
                if words[:1] == ["ulpmcflash"]:
                    session = Session(number, words[1:])
                    sessions.append(session)
                elif words == ["echo", "%ERRORLEVEL%"] and session is not None:
                    awaiting_code = True
                else:
                    problems.append(f"line {number}: a session command that is neither ulpmcflash "
                                    f"nor echo %ERRORLEVEL% after it: {line}")
                    session = None
            elif awaiting_code and session.exit_code is None:
                session.exit_code = int(line) if line.strip().isdigit() else line
            elif session is not None and not awaiting_code and session.exit_code is None:
                session.output.append(line)
            else:
                problems.append(f"line {number}: a session line that belongs to no command: {line}")
    return problems, quotes, sessions, log_conf_block


# --- matching ------------------------------------------------------------------------------


def candidates(line):
    """(level, text) a quote may match in one console line: a log line's message, or the line."""
    m = LOG_LINE.match(line)
    return [(m.group(1), m.group(2))] if m else [(None, line)]


def quote_found(quote, runs):
    pattern = quote.pattern()
    for run in runs:
        for line in run.lines:
            for level, text in candidates(line):
                if (quote.level is None or quote.level == level) and pattern.fullmatch(text):
                    return True
    return False


def without_time(line):
    return re.sub("^" + TIME + " ", "<time> ", line)


def session_problem(session, runs):
    """None when a run with the session's arguments printed its lines and ended with its code;
    else how the closest such run differs."""
    expected = [without_time(line) for line in session.output]
    closest = None
    for run in runs:
        if run.args != session.args:
            continue
        actual = [without_time(line) for line in run.lines]
        if actual == expected and run.exit_code_seen == session.exit_code:
            return None
        diff = list(difflib.unified_diff(expected, actual, "guide", f"run {run.name}", lineterm="", n=1))
        if closest is None or len(diff) < len(closest[1]):
            closest = (run, diff)
    if closest is None:
        return "no run in RUNS has these arguments"
    run, diff = closest
    return (f"the closest run, {run.name}, ended with {run.exit_code_seen} and printed:\n  " +
            "\n  ".join(diff or ["(the same lines)"]))


def shipped_settings(path):
    with open(path, encoding="utf-8-sig") as f:
        return [line.rstrip() for line in f.read().splitlines()
                if line.strip() and not line.lstrip().startswith("##")]


def show(tools):
    """Prints one run's console and exit code as an example session in the guide shows them:
    indented, long lines wrapped."""
    chosen = [run for run in RUNS if run.name == tools.show]
    if not chosen:
        print(f"no run {tools.show}; the runs: {' '.join(run.name for run in RUNS)}", file=sys.stderr)
        return 2
    scratch = tempfile.mkdtemp(prefix="ulpmc-guide.")
    try:
        run = run_tool(chosen[0], tools, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    wrap = textwrap.TextWrapper(width=MAX_WIDTH, initial_indent="    ", subsequent_indent="        ",
                                break_long_words=False, break_on_hyphens=False)
    for line in (["C:\\ulpmc>ulpmcflash " + " ".join(run.args)] + run.lines +
                 ["", "C:\\ulpmc>echo %ERRORLEVEL%", str(run.exit_code_seen)]):
        print("\n".join(wrap.wrap(line)) if line else "")
    return 0


def main():
    parser = argparse.ArgumentParser()
    for name in ("guide", "log-conf", "samples", "tool", "sim", "pnpswitch", "hold-mutex"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--show", metavar="RUN", help="only print what that run of RUNS printed")
    tools = parser.parse_args()
    for name in ("guide", "log_conf", "samples", "tool", "sim", "pnpswitch", "hold_mutex"):
        setattr(tools, name, os.path.abspath(getattr(tools, name)))
    if tools.show:
        return show(tools)
    with open(tools.guide, encoding="utf-8") as f:
        guide = f.read()
    problems, quotes, sessions, log_conf_block = read_guide(guide)
    if guide.startswith("\ufeff") or "\r" in guide:
        problems.append("the guide's source has a byte-order mark or CR line ends (the package "
                        "adds them)")
    if log_conf_block is None:
        problems.append("no block shows the shipped log.conf (a verbatim paragraph from '* GLOBAL:')")
    elif [line.strip() for line in log_conf_block[1]] != [l.strip() for l in shipped_settings(tools.log_conf)]:
        problems.append(f"line {log_conf_block[0]}: the log.conf shown is not {tools.log_conf} "
                        "without its ## comments")
    if not sessions:
        problems.append("no example session (a verbatim paragraph that begins with a prompt)")

    scratch = tempfile.mkdtemp(prefix="ulpmc-guide.")
    try:
        runs = [run_tool(run, tools, scratch) for run in RUNS]
        for run in runs:
            if run.exit_code_seen != run.exit_code:
                problems.append(f"run {run.name} ({' '.join(run.args)}): exit code "
                                f"{run.exit_code_seen}, not {run.exit_code}:\n  " + "\n  ".join(run.lines[-8:]))
        for quote in quotes:
            if quote_found(quote, runs):
                continue
            level = f"{quote.level} " if quote.level else ""
            problems.append(f"line {quote.line}: no run prints {level}\"{quote.text}\"")
        for session in sessions:
            problem = session_problem(session, runs)
            if problem:
                problems.append(f"line {session.line}: no run of ulpmcflash {' '.join(session.args)} "
                                f"prints this session and ends with {session.exit_code}; {problem}")
        print(f"{len(quotes)} quoted lines and {len(sessions)} sessions against {len(runs)} runs")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for problem in problems:
        print(f"{tools.guide}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
