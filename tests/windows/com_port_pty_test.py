#!/usr/bin/env python3
"""The door on a COM port under wine: COMn mapped to a pty whose master plays the caller.

    com_port_pty_test.py PREFIX WINE64 BRIVET_EXE CASE COMn [LAUNCHER]

CASE bytes: every byte of a screen reaches the caller once, in order, as sent (a serial line
carries no telnet); status 0; the port's state is as it was before the run.
CASE hang-up: the caller hangs up (the master is closed) while the door sends: status 100
within 2 s, IN_USE.flg removed.
CASE lent-bytes, lent-hang-up: the same with the port opened by LAUNCHER (door32_launcher.exe),
as a BBS opens it, without overlapped I/O, and lent to the door through DOOR32.SYS comm type 1.
wine cannot report DCD on a pty, so the lost carrier here is the failed write.
"""
import os
import select
import subprocess
import sys
import tempfile
import termios
import time

OPENING = b"\x1b[2J\x0c\x1b[0;36m" + b"\x08" * 13
TITLE = b"Brivet v1.2 by the Brivet developers (2026-12-22)\r\n\n"
CLOSING = b"\x1b[0;37m" + b"\x08" * 8 + b"\r\n\n"


def screen(lines):
    line = bytes(b for b in range(1, 256) if b not in (10, 13, 26))
    text = [line[i % 100:i % 100 + 120] for i in range(lines)]
    return b"".join(t + b"\r\n" for t in text), OPENING + TITLE + b"".join(
        t + b"\r\n" for t in text) + CLOSING


def main():
    prefix, wine64, door, case, port = sys.argv[1:6]
    lent = case.startswith("lent-")
    case = case[len("lent-"):] if lent else case
    master, slave = os.openpty()
    # A port as a BBS may leave it, 9600 bps 7E1: the door makes it 8 bits without parity while
    # it runs, and must give it back so.
    modes = termios.tcgetattr(slave)
    modes[2] = (modes[2] & ~termios.CSIZE) | termios.CS7 | termios.PARENB
    modes[4] = modes[5] = termios.B9600
    termios.tcsetattr(slave, termios.TCSANOW, modes)
    before = termios.tcgetattr(slave)
    link = os.path.join(prefix, "dosdevices", port.lower())
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.ttyname(slave), link)
    failures = []
    with tempfile.TemporaryDirectory() as work:
        lines = 300 if case == "bytes" else 40000
        text, expected = screen(lines)
        with open(os.path.join(work, "screen.ans"), "wb") as f:
            f.write(text)
        open(os.path.join(work, "IN_USE.flg"), "wb").close()
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", BRIVET_COM1=port)
        command = [wine64, door, "-P1", "-Fscreen.ans"]
        if lent:
            # The launcher writes the screen, the drop file and the flag in a folder of its own,
            # and ends with the door's status (99: status 100 with IN_USE.flg left behind).
            del env["BRIVET_COM1"]
            command = [wine64, sys.argv[6], "lend-serial", port, str(lines)]
        process = subprocess.Popen(command, cwd=work, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        got = b""
        try:
            if case == "bytes":
                while True:
                    ready, _, _ = select.select([master], [], [], 0.2)
                    if ready:
                        try:
                            got += os.read(master, 65536)
                        except OSError:
                            break
                    elif process.poll() is not None:
                        break
                status = process.wait(timeout=30)
                if status != 0:
                    failures.append("status %d, expected 0" % status)
                if got != expected:
                    at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b),
                              min(len(got), len(expected)))
                    failures.append("got %d bytes, expected %d; first difference at %d"
                                    % (len(got), len(expected), at))
                # What a Windows port's state (its DCB) holds: speed, byte format, hardware
                # flow control. wine makes the pty raw in every other respect, and the DCB
                # has no way to say how a tty's modes were before, so those stay raw.
                kept = termios.CSIZE | termios.PARENB | termios.PARODD | termios.CSTOPB | \
                    termios.CRTSCTS
                after = termios.tcgetattr(slave)
                if (after[2] & kept, after[4], after[5]) != (before[2] & kept, before[4], before[5]):
                    failures.append("the port's state was not put back: %r -> %r"
                                    % (before[2:6], after[2:6]))
            else:
                ready, _, _ = select.select([master], [], [], 20)
                got = os.read(master, 4096) if ready else b""
                if not got:
                    failures.append("the caller got nothing before hanging up")
                time.sleep(0.5)
                if process.poll() is not None:
                    failures.append("the door ended before the caller hung up")
                hung_up = time.monotonic()
                os.close(master)
                master = -1
                status = process.wait(timeout=30)
                took = time.monotonic() - hung_up
                if status != 100:
                    failures.append("status %d, expected 100" % status)
                if took >= 2:
                    failures.append("the door took %.2f s to end" % took)
                if not lent and os.path.exists(os.path.join(work, "IN_USE.flg")):
                    failures.append("IN_USE.flg is still there")
        finally:
            if process.poll() is None:
                process.kill()
            errors = process.communicate()[1]
            os.remove(link)
            if master >= 0:
                os.close(master)
            os.close(slave)
    for failure in failures:
        print("FAILED:", failure, file=sys.stderr)
    if failures:
        print("standard error:", errors.decode(errors="replace"), file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
