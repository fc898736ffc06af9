#!/usr/bin/env python3
"""The DOS door under DOSBox, with the project's test FOSSIL driver on COM1 and the test playing
the caller on the null modem's other end.

    dos_door_test.py TOOLS DOOR ORACLE CASE

TOOLS holds FOSSIL.COM, RUNNER.COM and COPYLOOP.COM; DOOR is the DOS door; ORACLE the Linux
door, whose bytes, messages and statuses for the same command line the DOS door's must equal
(when that file does not exist, the cases compare with the bytes the door's rules give alone,
and say so). CASE is one of the names in CASES.
"""
import os
import subprocess
import sys
import tempfile

# Nothing written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dosbox_run import Caller, Dosbox  # noqa: E402

OPENING = b"\x1b[2J\x0c\x1b[0;36m" + b"\x08" * 13
TITLE = b"Brivet v1.2 by the Brivet developers (2026-12-22)\r\n\n"
CLOSING = b"\x1b[0;37m" + b"\x08" * 8 + b"\r\n\n"

# Every byte value a line can carry: no LF (the line end), CR (dropped), Ctrl-Z (the file's end)
# or NUL (the line's end).
LINE_BYTES = bytes(b for b in range(1, 256) if b not in (10, 13, 26))

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def shown(data, limit=400):
    text = repr(data)
    return text if len(text) <= limit else text[:limit] + "..."


def text_pieces(content):
    """What the caller gets for a -F file, by the door's text-file rules: CR dropped, Ctrl-Z
    ends the file, lines cut every 131 characters, a line's text ends at NUL, each piece
    followed by CR LF."""
    content = content.split(b"\x1a", 1)[0].replace(b"\r", b"")
    out = bytearray()
    pos = 0
    while pos < len(content):
        end = content.find(b"\n", pos)
        end = len(content) if end < 0 else end
        if end - pos >= 131:
            piece, pos = content[pos:pos + 131], pos + 131
        else:
            piece, pos = content[pos:end], end + 1
        out += piece.split(b"\0", 1)[0] + b"\r\n"
    return bytes(out)


def door_stream(message):
    return OPENING + TITLE + message + CLOSING


class Oracle:
    """The Linux door, run on a simulated line with the same arguments and files."""

    def __init__(self, path):
        self.path = os.path.abspath(path) if path and os.path.exists(path) else None

    def run(self, arguments, files=None):
        if not self.path:
            return None
        with tempfile.TemporaryDirectory() as work:
            for name, content in (files or {}).items():
                with open(os.path.join(work, name), "wb") as f:
                    f.write(content)
            out = os.path.join(work, "caller.bin")
            env = dict(os.environ, BRIVET_COM1="sim:out=" + out, BRIVET_ECHO="raw")
            proc = subprocess.run([os.fsencode(self.path)] + arguments, cwd=work, env=env,
                                  capture_output=True, timeout=30)
            received = b""
            if os.path.exists(out):
                with open(out, "rb") as f:
                    received = f.read()
            return proc.returncode, proc.stdout, proc.stderr, received


def dos_text(data):
    """Standard output or error as a DOS text handle writes it: CR before every LF."""
    return data.replace(b"\n", b"\r\n")


# ---------------------------------------------------------------------------- the driver alone

def case_driver_copy(ctx):
    """The driver on its own, through the copy loop: every byte once and in order, against a
    small buffer that takes 19h blocks short and a large one; its 1Bh record as documented."""
    data = (bytes(range(256)) * 24)[:6000]
    for options, size, limit in (("/O256 /L100", 256, 100), ("/O16384", 16384, 16384)):
        r = ctx.dos.run(os.path.join(ctx.tools, "COPYLOOP.COM"), b"DATA.BIN",
                        files={"DATA.BIN": data}, driver=options)
        where = f"[{options}] "
        check(r.status == 0, where + "status " + r.describe())
        check(r.received == data, where + f"{len(r.received)} bytes arrived, "
              f"first difference at {first_difference(r.received, data)}")
        record = r.stdout or b""
        if check(len(record) == 19, where + f"1Bh record {record!r}"):
            fields = [int.from_bytes(record[o:o + w], "little")
                      for o, w in ((0, 2), (2, 1), (12, 2), (14, 2), (8, 2), (10, 2))]
            check(fields == [19, 5, size, size, 256, 256],
                  where + f"1Bh size, version, output size and free, input size and free: "
                  f"{fields}")
        fossil = r.fossil
        if check(fossil is not None, where + "no driver record"):
            takes = [ax for cx, ax, _ in fossil.writes()]
            check(fossil.taken == len(data), where + f"19h took {fossil.taken} bytes in all")
            check(max(takes) <= limit, where + f"one 19h took {max(takes)}")
            check(fossil.high_water <= size, where + f"{fossil.high_water} bytes queued")
            check(set(fossil.functions()) <= {0x03, 0x04, 0x05, 0x19, 0x1B},
                  where + f"functions {fossil.functions()}")
            check(r.line_changes and r.line_changes[-1][1] == 0x03,
                  where + f"DTR and RTS not up: {r.line_changes}")


def case_driver_hang_up(ctx):
    """The caller closes mid-copy: the driver reports no carrier (DSR down), and the copy loop
    ends with 100 on its first look."""
    data = bytes(range(256)) * 64
    caller = Caller(hang_up_after=2000)
    r = ctx.dos.run(os.path.join(ctx.tools, "COPYLOOP.COM"), b"DATA.BIN",
                    files={"DATA.BIN": data}, driver="/O256", caller=caller)
    check(r.status == 100, "status " + r.describe())
    check(r.fossil and r.fossil.no_carrier == 1 and r.fossil.after_lost == 0,
          f"no-carrier reports {r.fossil.no_carrier}, calls after {r.fossil.after_lost}"
          if r.fossil else "no driver record")



# ---------------------------------------------------------------------------- the door

def split_tail(tail):
    """The arguments a DOS command tail gives by the door's rule, for the oracle's argv."""
    args, current, quoted, i = [], bytearray(), False, 0

    def end_argument():
        if current:
            args.append(bytes(current))
            current.clear()

    while i < len(tail) and tail[i] != 0x0D:
        b = tail[i]
        if tail[i:i + 2] == b'\\"':
            current.append(0x22)
            i += 1
        elif b == 0x22:
            end_argument()
            quoted = not quoted
        elif b in (0x20, 0x09) and not quoted:
            end_argument()
        else:
            current.append(b)
        i += 1
    end_argument()
    return args


def vectors_given_back(r, where):
    """Every vector as it was before the door started, when the door asked DOS to end it and
    after DOS ended it; but INT 22h, the return address DOS sets for every program it starts,
    and INT 21h while the runner watches it."""
    v = r.vectors
    if not check(v is not None, where + "no vectors recorded"):
        return
    if check(v["at_exit"] is not None, where + "the door never asked DOS to end it"):
        changed = [n for n in range(256)
                   if n not in (0x21, 0x22) and v["at_exit"][n] != v["before"][n]]
        check(not changed, where + "vectors not given back at the door's end: " +
              ", ".join(f"{n:02X}h" for n in changed))
    changed = [n for n in range(256) if n != 0x22 and v["after"][n] != v["before"][n]]
    check(not changed, where + "vectors changed after the door: " +
          ", ".join(f"{n:02X}h" for n in changed))


def same_as_oracle(ctx, r, arguments, files, where, caller=True, received=None, stdout=True):
    """The DOS door's status, standard output and error (and the caller's bytes) are the Linux
    door's for the same arguments and files."""
    o = ctx.oracle.run(list(arguments), files)
    if o is None:
        return None
    status, out, err, got = o
    check(r.status == status, where + f"status {r.status}, the Linux door's {status}: " +
          r.describe())
    check(not stdout or r.stdout == out, where + f"standard output {shown(r.stdout)}, the Linux "
          f"door's {shown(out)}")
    check(r.stderr == err, where + f"standard error {shown(r.stderr)}, the Linux door's "
          f"{shown(err)}")
    if caller:
        mine = r.received if received is None else received
        check(mine == got, where + f"the caller got {len(mine)} bytes, from the Linux door "
              f"{len(got)}; first difference at {first_difference(mine, got)}")
    return o


def local_rows(ctx, rows, where_prefix=""):
    """Runs the door locally (a driver loaded, which it must not call) for each row of (tail,
    files, runner options) in one DOSBox and compares each with the Linux door."""
    results = ctx.dos.run_many(ctx.door, rows, driver="", serial=False)
    for (tail, files, options), r in zip(rows, results):
        where = f"{where_prefix}[{tail!r}{' ' + options if options else ''}] "
        if options == "/S":
            # Both handles to one file: the order of the two streams shows.
            if ctx.oracle.path:
                both = merged(ctx, tail, files)
                check(r.stdout == both, where + f"the two streams in one file: "
                      f"{shown(r.stdout)}, the Linux door's {shown(both)}")
        else:
            same_as_oracle(ctx, r, split_tail(tail), files, where, caller=False,
                           stdout=options != "/C")
        if r.fossil:
            check(not r.fossil.functions(), where + f"the driver was called in local mode: "
                  f"{r.fossil.functions()}")
        vectors_given_back(r, where)
    return results


def merged(ctx, tail, files):
    """The Linux door's standard output and error in one pipe, in the order written."""
    with tempfile.TemporaryDirectory() as work:
        for name, content in (files or {}).items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(content)
        proc = subprocess.run([ctx.oracle.path] + split_tail(tail),
                              cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              env=dict(os.environ, BRIVET_ECHO="raw"), timeout=30)
        return proc.stdout


def case_usage_and_invalid_option(ctx):
    """Too few arguments and a bad option letter: the usage screen or the message, status 1,
    as the Linux door gives them."""
    rows = [(b"", None, ""), (b"-THello", None, ""), (b"-P1", None, ""),
            (b"-P0 -X", None, ""), (b"-P0 -", None, ""), (b"-P1 /Q -THi", None, "")]
    results = local_rows(ctx, rows)
    check(results[0].status == 1 and (results[0].stderr or b"").startswith(b"Brivet v1.2"),
          "usage screen: " + results[0].describe())
    check(results[3].stderr == b"\r\r\nERROR: Invalid option \"-X\".\r\r\n\r\n",
          "invalid option: " + results[3].describe())


def case_local_mode(ctx):
    """-P0 and no port at all: the echo alone, as the Linux door's; a -F screen; the local
    screen cleared through the video BIOS; standard output on the console at once, and in one
    file with standard error in the order written."""
    screen = b"\x1b[1;33mNews\r\n" + LINE_BYTES[:120] + b"\r\n\r\nlast line"
    files = {"NEWS.ANS": screen}
    rows = [(b'-P0 -T"Hello World"', None, ""), (b"-T Hello -W10", None, ""),
            (b"-P0 -FNEWS.ANS", files, ""), (b"-P0 -P0", None, "/S"),
            (b"-P0 -FNEWS.ANS", files, "/S"), (b"-P0 -THello", None, "/C"),
            (b"-P0 -FMISSING.ANS", None, "/S")]
    results = local_rows(ctx, rows)
    check(results[0].stdout == dos_text(door_stream(b"Hello World")),
          "the echo of -T\"Hello World\": " + shown(results[0].stdout))
    check(results[2].stdout == dos_text(door_stream(text_pieces(screen))),
          "the echo of -F: " + shown(results[2].stdout))
    # Standard output in a file: nothing of the echo on the screen, every cell blanked in one
    # attribute and the cursor home.
    r = results[2]
    if check(r.screen is not None, "no screen recorded"):
        chars, attributes = set(r.screen[0::2]), set(r.screen[1::2])
        check(chars == {0x20} and len(attributes) == 1 and r.cursor == (0, 0),
              f"the screen after a local run into a file: characters {sorted(chars)[:8]}, "
              f"attributes {sorted(attributes)[:8]}, cursor {r.cursor}")
    # Standard output the console: the echo on the screen below the cleared top.
    r = results[5]
    if check(r.screen is not None, "no screen recorded"):
        rows_shown = r.screen_rows()
        check(rows_shown[0].startswith(TITLE[:-3]) and rows_shown[2].startswith(b"Hello") and
              not any(b"X" in row for row in rows_shown[3:]),
              "the console after -P0 -THello: " + repr([row.rstrip() for row in
                                                       rows_shown[:4]]))


# The command tail as DOS hands it over, split by the door's rule; each row's arguments are the
# ones split_tail gives, and the Linux door run with them is the oracle.
TAIL_ROWS = [
    (b'-P0 -T"Hello World"', [b"-P0", b"-T", b"Hello World"]),
    (b"-P0\t-T\tTabbed", [b"-P0", b"-T", b"Tabbed"]),
    (b"  -P0  \t  -T   Spaced   ", [b"-P0", b"-T", b"Spaced"]),
    (b'-P0 -T \\"Hi\\"', [b"-P0", b"-T", b'"Hi"']),
    (b'-P0 -T "a \\" b"', [b"-P0", b"-T", b'a " b']),
    (b'-P0 -T "Hello World', [b"-P0", b"-T", b"Hello World"]),
    (b'-P0 -T "" Hi', [b"-P0", b"-T", b"Hi"]),
    (b'-P0 -Tx"Hi there"', [b"-P0", b"-Tx", b"Hi there"]),
    (b'-P0 -T a"b c"', [b"-P0", b"-T", b"a", b"b c"]),
    (b"-P0 -T a\\b", [b"-P0", b"-T", b"a\\b"]),
    (b"-P0 -T Hi\r-X", [b"-P0", b"-T", b"Hi"]),
    (b"-P0 -THello", [b"-P0", b"-THello"]),
    (b'"-P0" "-T" "quoted options"', [b"-P0", b"-T", b"quoted options"]),
]


def case_command_tail(ctx):
    """The DOS command tail's rules: blanks and tabs, quotes, a backslash before a quote, an
    unclosed quote, empty quotes, a CR inside; each row as the Linux door runs its arguments."""
    for tail, arguments in TAIL_ROWS:
        check(split_tail(tail) == arguments, f"[{tail!r}] the rows' own split: "
              f"{split_tail(tail)}")
    local_rows(ctx, [(tail, None, "") for tail, _ in TAIL_ROWS])


def case_missing_text_file(ctx):
    """A -F file that cannot be opened, on a port: the message, abnormal termination, status
    3, nothing sent after the title and the port not released, as the Linux door."""
    r = ctx.dos.run(ctx.door, b"-P1 -FMISSING.ANS", driver="")
    where = "[-P1 -FMISSING.ANS] "
    check(r.status == 3, where + r.describe())
    check((r.stderr or b"").endswith(b"Abnormal program termination\r\n"),
          where + shown(r.stderr))
    same_as_oracle(ctx, r, [b"-P1", b"-FMISSING.ANS"], None, where)
    if r.fossil:
        check(0x05 not in r.fossil.functions(), where + "the port was released")
    vectors_given_back(r, where)


def case_no_fossil(ctx):
    """No FOSSIL driver loaded (the BIOS answers 04h, which is a refusal), and a driver that has
    no port 1 (COM2): the message, status 1, nothing to the caller, as the Linux door on a
    refused port; the one 04h call carries the port in DX."""
    for tail, driver, port in ((b"-P1 -THi", None, 1), (b"-P2 -THi", "", 2)):
        r = ctx.dos.run(ctx.door, tail, driver=driver)
        where = f"[{tail.decode()}, {'the driver' if driver is not None else 'no driver'}] "
        check(r.status == 1, where + r.describe())
        check(r.stderr == b"ERROR: Unable to initialize COM%d via FOSSIL driver.\r\n\r\n" % port,
              where + shown(r.stderr))
        if ctx.oracle.path:
            with tempfile.TemporaryDirectory() as work:
                env = dict(os.environ, **{f"BRIVET_COM{port}": "sim:refuse"})
                proc = subprocess.run([ctx.oracle.path] + tail.decode().split(), cwd=work,
                                      capture_output=True, env=env, timeout=30)
                check((r.status, r.stdout, r.stderr) ==
                      (proc.returncode, proc.stdout, proc.stderr),
                      where + f"the Linux door on a refused port: {proc.returncode}, "
                      f"{shown(proc.stdout)}, {shown(proc.stderr)}")
        check(r.received == b"", where + f"the caller got {shown(r.received)}")
        if driver is not None and check(r.fossil is not None, where + "no driver record"):
            calls = [(fn, dx) for fn, dx, *_ in r.fossil.log]
            check(calls == [(0x04, port - 1)] and r.fossil.functions() == {0x04: 1},
                  where + f"driver calls {calls}, {r.fossil.functions()}")
        vectors_given_back(r, where)


def every_byte_file():
    """A screen with every byte value a line carries, lines of 0, 130, 131, 132 and 300
    characters, CR LF and LF line ends, a NUL inside a line, and a Ctrl-Z with text after it."""
    long = (LINE_BYTES * 2)[:300]
    lines = [LINE_BYTES[:120], b"", long[:130], long[:131], long[:132], long,
             LINE_BYTES[120:], b"\x1b[1;31mred\x1b[0m", b"nul\0hidden"]
    content = b"\r\n".join(lines[:5]) + b"\n" + b"\n".join(lines[5:]) + b"\r\nlast"
    return content + b"\x1aafter the end\r\n"


def case_remote_text_file(ctx):
    """-F on COM1: the caller gets exactly the Linux door's bytes (and the rules' bytes) for a
    screen of every byte value and every line length that matters; the echo, status and port
    release as well; a large output buffer."""
    content = every_byte_file()
    files = {"SCREEN.ANS": content}
    r = ctx.dos.run(ctx.door, b"-P1 -FSCREEN.ANS", files=files, driver="/O16384")
    where = "[-P1 -FSCREEN.ANS /O16384] "
    expected = door_stream(text_pieces(content))
    check(r.received == expected, where + f"the caller got {len(r.received)} bytes, the rules "
          f"give {len(expected)}; first difference at {first_difference(r.received, expected)}")
    check(r.status == 0, where + r.describe())
    same_as_oracle(ctx, r, [b"-P1", b"-FSCREEN.ANS"], files, where)
    if check(r.fossil is not None, where + "no driver record"):
        f = r.fossil.functions()
        check(set(f) <= {0x03, 0x04, 0x05, 0x19, 0x1B} and f.get(0x04) == 1 and
              f.get(0x05) == 1, where + f"driver calls {f}")
        check(r.fossil.bad_dx == 0, where + f"{r.fossil.bad_dx} calls not on port 0")
    vectors_given_back(r, where)


def case_remote_text(ctx):
    """-T on COM1, every byte value a command tail can carry inside quotes, in three runs on one
    connection: the caller's bytes are the Linux door's."""
    values = bytes(b for b in range(1, 256) if b not in (0x0D, 0x22))
    chunks = [values[i:i + 100] for i in range(0, len(values), 100)]
    rows = [(b'-P1 -T "' + chunk + b'"', None, "") for chunk in chunks]
    results = ctx.dos.run_many(ctx.door, rows, driver="/O256")
    expected = b""
    for (tail, _, _), r in zip(rows, results):
        where = f"[-P1 -T bytes {tail[8]:02X}h..] "
        check(r.status == 0, where + r.describe())
        o = same_as_oracle(ctx, r, split_tail(tail), None, where, caller=False)
        expected += o[3] if o else door_stream(split_tail(tail)[2])
        vectors_given_back(r, where)
    got = results[0].received
    check(got == expected, f"the caller got {len(got)} bytes of {len(expected)}; first "
          f"difference at {first_difference(got, expected)}")


def drop_files():
    door_sys = b"COM1:\r\n" + b"".join(b"line %d\r\n" % n for n in range(2, 21))
    dorinfo = b"BBS\r\nSYSOP\r\nNAME\r\nCOM1\r\n" + b"".join(b"x%d\r\n" % n for n in range(5, 11))
    return door_sys, dorinfo


def case_drop_files(ctx):
    """DOOR.SYS and DORINFO1.DEF on COM1 (the caller gets the message), COM0 for local, and
    the drop-file errors, as the Linux door."""
    door_sys, dorinfo = drop_files()
    remote = [(b"-DC:\\R0\\DOOR.SYS -THello", {"DOOR.SYS": door_sys}, ""),
              (b"-Ddorinfo1.def -T There", {"DORINFO1.DEF": dorinfo}, "")]
    results = ctx.dos.run_many(ctx.door, remote, driver="")
    expected = door_stream(b"Hello") + door_stream(b"There")
    check(results[0].received == expected, f"the caller got {shown(results[0].received)}")
    for (tail, files, _), r in zip(remote, results):
        check(r.status == 0, f"[{tail!r}] " + r.describe())
        vectors_given_back(r, f"[{tail!r}] ")
    local = [(b"-DDOOR.SYS -THi", {"DOOR.SYS": b"COM0:\r\n" + door_sys[7:]}, ""),
             (b"-DDOOR.SYS -THi", {"DOOR.SYS": door_sys[:60]}, ""),
             (b"-DDOOR.SYS -THi", {"DOOR.SYS": b"COM9:\r\n" + door_sys[7:]}, ""),
             (b"-DDORINFO1.DEF -THi", {"DORINFO1.DEF": b";c\r\n" + dorinfo.replace(b"COM1",
                                                                                   b"COM0")}, ""),
             (b"-DCALLINFO.BBS -THi", {"CALLINFO.BBS": b"x\r\n"}, ""),
             (b"-DNODE3\\DOOR.SYS -THi", None, "")]
    local_rows(ctx, local, "drop file ")


def case_pacing(ctx):
    """Buffers smaller than a block: 256 bytes with 19h taking at most 50, and 16 bytes, less
    than the title line. Every byte of a screen and of a 110-byte -T reaches the caller once
    and in order, though blocks are taken short."""
    content = every_byte_file()
    letters = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    text = bytes(letters[b % 52] for b in range(110))
    rows = [(b"-P1 -FSCREEN.ANS", {"SCREEN.ANS": content}, ""), (b"-P1 -T " + text, None, "")]
    expected = door_stream(text_pieces(content)) + door_stream(text)
    for driver, size in (("/O256 /L50", 256), ("/O16", 16)):
        where = f"[{driver}] "
        results = ctx.dos.run_many(ctx.door, rows, driver=driver)
        got = results[0].received
        check(got == expected, where + f"the caller got {len(got)} bytes of {len(expected)}; "
              f"first difference at {first_difference(got, expected)}")
        for (tail, _, _), r in zip(rows, results):
            check(r.status == 0, where + f"[{tail[:20]!r}] " + r.describe())
        f = results[-1].fossil
        if check(f is not None, where + "no driver record"):
            writes = f.writes()
            check(f.taken == len(expected), where + f"19h took {f.taken} bytes, "
                  f"{len(expected)} were sent")
            check(any(ax < cx for cx, ax, _ in writes), where + "no block was taken short")
            check(f.high_water <= size, where + f"{f.high_water} bytes queued")


def case_hang_up(ctx):
    """The caller hangs up in the middle of a long screen: status 100, the carrier message,
    IN_USE.flg removed, and the door stops at the first 03h that reports no carrier."""
    content = b"".join(LINE_BYTES[i % 100:i % 100 + 120] + b"\r\n" for i in range(400))
    caller = Caller(hang_up_after=3000)
    files = {"SCREEN.ANS": content, "IN_USE.FLG": b""}
    r = ctx.dos.run(ctx.door, b"-P1 -FSCREEN.ANS", files=files, driver="/O256", caller=caller)
    where = "[hang-up] "
    check(r.status == 100, where + r.describe())
    check(r.stderr == b"\r\r\nExiting to BBS... carrier was lost.", where + shown(r.stderr))
    check("IN_USE.FLG" not in {n.upper() for n in r.files}, where + f"files left: {r.files}")
    check(r.stdout and len(r.stdout) < len(content), where + "the echo ran to the end")
    if check(r.fossil is not None, where + "no driver record"):
        check(r.fossil.no_carrier == 1 and r.fossil.after_lost == 0,
              where + f"{r.fossil.no_carrier} 03h calls reported no carrier, "
              f"{r.fossil.after_lost} calls came after the first")
    vectors_given_back(r, where)


def case_wait(ctx):
    """-W1500: the door ends 1.5 s after it released the port (BIOS ticks of 55 ms)."""
    r = ctx.dos.run(ctx.door, b"-P1 -THi -W1500", driver="")
    where = "[-P1 -THi -W1500] "
    check(r.status == 0, where + r.describe())
    check(r.received == door_stream(b"Hi"), where + shown(r.received))
    if check(r.fossil is not None and r.exit_tick is not None, where + "no ticks recorded"):
        release = [tick for fn, _, _, _, _, tick in r.fossil.log if fn == 0x05]
        if check(len(release) == 1, where + "05h not called once"):
            waited = ((r.exit_tick - release[0]) & 0xFFFF) * 54.925
            # A DOSBox short of CPU lets a tick or two of its timer go by uncounted, so the
            # ticks may fall short of the wait by more than one; a wait left out or cut to its
            # low byte still falls far outside.
            check(1500 - 165 <= waited <= 1500 + 220, where + f"waited {waited:.0f} ms")


def case_ctrl_break(ctx):
    """Ctrl-Break and Ctrl-C at the local keyboard in the middle of a send (the driver presses
    them at the 5th and 8th 19h, and calls the door's INT 23h as DOS would): the door sends the
    whole screen, ends with 0 and gives every vector back."""
    content = b"".join(b"line %d of the screen\r\n" % n for n in range(40))
    files = {"SCREEN.ANS": content}
    r = ctx.dos.run(ctx.door, b"-P1 -FSCREEN.ANS", files=files, driver="/O256 /K5 /C8")
    where = "[Ctrl-Break] "
    check(r.status == 0 and r.end_type == 0, where + r.describe())
    check(r.received == door_stream(text_pieces(content)), where + f"the caller got "
          f"{len(r.received)} bytes")
    if check(r.fossil is not None, where + "no driver record"):
        check(r.fossil.break_result == 2, where + ("the door had no INT 23h of its own at the "
                                                   "break" if r.fossil.break_result == 1 else
                                                   "no break was made"))
    vectors_given_back(r, where)


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b)) if len(a) != len(b) else None


CASES = {
    "driver-copy": case_driver_copy,
    "driver-hang-up": case_driver_hang_up,
    "usage-and-invalid-option": case_usage_and_invalid_option,
    "local-mode": case_local_mode,
    "command-tail": case_command_tail,
    "missing-text-file": case_missing_text_file,
    "no-fossil": case_no_fossil,
    "remote-text-file": case_remote_text_file,
    "remote-text": case_remote_text,
    "drop-files": case_drop_files,
    "pacing": case_pacing,
    "hang-up": case_hang_up,
    "wait": case_wait,
    "ctrl-break": case_ctrl_break,
}


class Context:
    def __init__(self, tools, door, oracle):
        self.tools = tools
        self.door = door
        self.oracle = Oracle(oracle)
        self.dos = Dosbox(tools, keep=bool(os.environ.get("BRIVET_DOS_KEEP")))


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join(CASES))
        return 0
    if len(sys.argv) != 5 or sys.argv[4] not in CASES:
        print(__doc__, file=sys.stderr)
        print("cases: " + " ".join(CASES), file=sys.stderr)
        return 2
    tools, door, oracle, case = sys.argv[1:]
    ctx = Context(tools, door, oracle)
    if not ctx.oracle.path:
        print(f"No Linux door at {oracle}: compared with the rules' bytes alone")
    try:
        CASES[case](ctx)
    except AssertionError as e:
        failures.append(str(e))
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
