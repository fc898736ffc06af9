#!/usr/bin/env python3
"""How fast the DOS door delivers on DOSBox's emulated UART, against a plain copy loop through
the same test FOSSIL driver, and how soon it sees a lost carrier.

    delivery_bench.py TOOLS DOOR [RUNS]

For 38,400 and 115,200 bit/s: the door sends a screen of 80-character lines with -F, and the
copy loop (COPYLOOP.COM) sends the very bytes the caller gets from the door, as fast as the
driver takes them; the rate is the caller's, from the first byte to the last, the best of RUNS
runs (default 3) each. Goal: the door within 1% of the copy loop.

Then RUNS x 4 hang-ups at different points of a long screen, with the driver's 256-byte buffer:
goal, the door ends at the first 03h that reports no carrier (one poll) and calls the driver no
more. Exits 1 when a goal is missed.
"""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dosbox_run import Caller, Dosbox  # noqa: E402
from dos_door_test import door_stream, text_pieces  # noqa: E402


def rate(r):
    span = r.caller.last_byte_at - r.caller.first_byte_at
    return len(r.received) / span if span > 0 else 0.0


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    tools, door = sys.argv[1:3]
    runs = int(sys.argv[3]) if len(sys.argv) == 4 else 3
    dos = Dosbox(tools)
    missed = []
    print("| bit/s | bytes | copy loop, bytes/s | door, bytes/s | door / copy loop |")
    print("|---:|---:|---:|---:|---:|")
    for bits, seconds in ((38400, 8), (115200, 8)):
        line = bytes(b"0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ -=+*/"
                     b"\x1b[1;36m!")[:78]
        lines = bits // 10 * seconds // 80
        content = (line + b"\r\n") * lines
        stream = door_stream(text_pieces(content))
        best = {}
        for name, program, tail, files in (
                ("loop", os.path.join(tools, "COPYLOOP.COM"), b"DATA.BIN",
                 {"DATA.BIN": stream}),
                ("door", door, b"-P1 -FSCREEN.ANS", {"SCREEN.ANS": content})):
            for _ in range(runs):
                r = dos.run(program, tail, files=files, driver=f"/B{bits}", timeout=120)
                if r.status != 0 or r.received != stream:
                    missed.append(f"{name} at {bits}: status {r.status}, {len(r.received)} of "
                                  f"{len(stream)} bytes")
                    continue
                best[name] = max(best.get(name, 0.0), rate(r))
        if "loop" in best and "door" in best:
            share = best["door"] / best["loop"]
            print(f"| {bits:,} | {len(stream):,} | {best['loop']:,.0f} | {best['door']:,.0f} | "
                  f"{share:.2%} |")
            if share < 0.99:
                missed.append(f"at {bits} bit/s the door delivers {share:.2%} of the copy loop")

    content = b"".join(b"%05d " % n + bytes(range(33, 127)) + b"\r\n" for n in range(600))
    polls = []
    for i in range(runs * 4):
        caller = Caller(hang_up_after=700 + 2311 * i % 20000)
        r = dos.run(door, b"-P1 -FSCREEN.ANS", files={"SCREEN.ANS": content}, driver="/O256",
                    caller=caller)
        f = r.fossil
        polls.append((f.no_carrier, f.after_lost) if f else None)
        if r.status != 100 or not f or f.no_carrier != 1 or f.after_lost != 0:
            missed.append(f"hang-up {i}: status {r.status}, driver record {polls[-1]}")
    seen = sum(1 for p in polls if p == (1, 0))
    print(f"\nlost carrier seen at the first 03h that reported it, with no call after: "
          f"{seen} of {len(polls)} hang-ups")
    for m in missed:
        print("MISSED: " + m)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
