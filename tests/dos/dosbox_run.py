"""One DOS program run under DOSBox, headless, with the test playing the caller on COM1.

DOSBox's first serial port is a null modem that connects to a TCP port on which the test listens
before DOSBox starts, each run on a port of its own, so that runs go side by side. The mode is
DOSBox's default, not transparent: only there does DSR (the test driver's carrier) follow the
caller. On that connection DOSBox doubles 0xFF and sends its line changes as FF xx pairs; the
caller raises DSR with FF 03 and drops it with FF 00 or by closing.

The folder DOSBox mounts as C: holds the test FOSSIL driver, the runner and the program; the
runner leaves there what the program wrote and what it left behind (see runner.asm).
"""
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

# Raises DSR and CTS on DOSBox's side of the null modem: the caller is there.
CARRIER_UP = b"\xff\x03"

CONF = """\
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=4
[cpu]
core=normal
cputype=auto
cycles={cycles}
[mixer]
nosound=true
[speaker]
pcspeaker=false
[dos]
xms=false
ems=false
umb=false
[serial]
serial1=nullmodem server:127.0.0.1 port:{port} txdelay:0
[autoexec]
mount c "{folder}"
c:
{lines}
exit
"""


def decode(stream):
    """The bytes the program sent, and DOSBox's line changes (FF xx) with the data count before
    each, from what the null modem carried."""
    data = bytearray()
    lines = []
    i = 0
    while i < len(stream):
        b = stream[i]
        if b == 0xFF and i + 1 < len(stream):
            if stream[i + 1] == 0xFF:
                data.append(0xFF)
            else:
                lines.append((len(data), stream[i + 1]))
            i += 2
            continue
        data.append(b)
        i += 1
    return bytes(data), lines


class Caller:
    """The far end of the null modem. It listens before DOSBox starts, takes DOSBox's connection,
    raises the carrier and records every byte until DOSBox closes. With hang_up_after it closes
    the connection once that many bytes of data have arrived."""

    def __init__(self, hang_up_after=None, raise_carrier=True):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.hang_up_after = hang_up_after
        self.raise_carrier = raise_carrier
        self.stream = bytearray()
        self.first_byte_at = None
        self.last_byte_at = None
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.listener.settimeout(30)
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        finally:
            self.listener.close()
        with conn:
            if self.raise_carrier:
                conn.sendall(CARRIER_UP)
            data = 0  # data bytes so far, counted as decode() counts them
            escaped = False
            while True:
                try:
                    chunk = conn.recv(65536)
                except OSError:
                    break
                if not chunk:
                    break
                now = time.monotonic()
                self.stream += chunk
                for b in chunk:
                    if escaped:
                        escaped = False
                        data += b == 0xFF
                    elif b == 0xFF:
                        escaped = True
                    else:
                        data += 1
                if data and self.first_byte_at is None:
                    self.first_byte_at = now
                self.last_byte_at = now
                if self.hang_up_after is not None and data >= self.hang_up_after:
                    break

    def finish(self, timeout=5):
        self.thread.join(timeout)
        if self.thread.is_alive():
            try:
                self.listener.close()
            except OSError:
                pass
        return decode(bytes(self.stream))


class Fossil:
    """What the test FOSSIL driver saw, from its record (see fossil.asm)."""

    HEADER = struct.Struct("<8HI")

    def __init__(self, raw):
        (self.log_count, self.log_lost, self.bad_dx, self.no_carrier, self.after_lost,
         self.high_water, self.input_dropped, self.break_result,
         self.taken) = self.HEADER.unpack_from(raw)
        self.calls = struct.unpack_from("<256I", raw, 20)
        self.log = []
        for i in range(self.log_count):
            fn, _, dx, cx, ax, polls, tick = struct.unpack_from("<BBHHHHH", raw, 1044 + 12 * i)
            self.log.append((fn, dx, cx, ax, polls, tick))

    def functions(self):
        """Every function number called, with its count."""
        return {fn: n for fn, n in enumerate(self.calls) if n}

    def writes(self):
        """The 19h calls: (count offered, count taken, polls before it)."""
        return [(cx, ax, polls) for fn, dx, cx, ax, polls, _ in self.log if fn == 0x19]


class Result:
    def __init__(self, folder, caller, seconds, dosbox_log):
        self.folder = folder
        self.seconds = seconds
        self.dosbox_log = dosbox_log
        self.received, self.line_changes = caller.finish() if caller else (b"", [])
        self.caller = caller

        def read(name):
            path = os.path.join(folder, name)
            if not os.path.exists(path):
                return None
            with open(path, "rb") as f:
                return f.read()

        status = read("STATUS.TXT")
        self.status_text = status.decode("latin-1").strip() if status is not None else None
        self.status = None
        self.end_type = None
        if self.status_text and not self.status_text.startswith("exec"):
            code, kind = self.status_text.split()
            self.status, self.end_type = int(code), int(kind)
        self.stdout = read("OUT.TXT")
        self.stderr = read("ERR.TXT")
        raw = read("FOSSIL.BIN")
        self.fossil = Fossil(raw) if raw else None
        vectors = read("VECTORS.BIN")
        self.vectors = None
        self.exit_tick = None
        if vectors and len(vectors) == 3 * 1024 + 5:
            sets = [struct.unpack_from("<256I", vectors, 1024 * i) for i in range(3)]
            exited = vectors[3072]
            self.vectors = {"before": sets[0], "at_exit": sets[1] if exited else None,
                            "after": sets[2]}
            if exited:
                self.exit_tick = struct.unpack_from("<I", vectors, 3073)[0]
        screen = read("SCREEN.BIN")
        self.screen = screen[:4000] if screen else None
        self.cursor = (screen[4000], screen[4001]) if screen else None
        self.files = set(os.listdir(folder))

    def screen_rows(self):
        return [bytes(self.screen[r * 160:(r + 1) * 160:2]) for r in range(25)]

    def describe(self):
        return (f"status {self.status_text!r}, {len(self.received)} bytes to the caller, "
                f"stdout {self.stdout!r:.300}, stderr {self.stderr!r:.300}\nDOSBox: "
                f"{self.dosbox_log[-600:]!r}")


class Dosbox:
    """Runs programs under DOSBox with the tools built beside the tests."""

    def __init__(self, tools, dosbox="dosbox", keep=False):
        self.tools = tools  # folder with FOSSIL.COM, RUNNER.COM, COPYLOOP.COM
        self.dosbox = dosbox
        self.keep = keep

    def run(self, program, tail=b"", files=None, runner_options="", **kwargs):
        """Runs program (a host path, copied to C:\\ under its own name) once, with the command
        tail and the files (name: bytes) in its folder; see run_many for the rest."""
        return self.run_many(program, [(tail, files, runner_options)], **kwargs)[0]

    def run_many(self, program, runs, driver=None, caller=None, serial=True, timeout=60,
                 cycles="max"):
        """Runs program once for each (tail, files, runner options) of runs, one after the
        other in one DOSBox, each in a folder of its own; one Result for each. The test FOSSIL
        driver is loaded first with the options given (None: no driver), and its record in each
        Result counts from then. caller: a Caller, made here when None and serial is set."""
        folder = tempfile.mkdtemp(prefix="brivet-dos-")
        try:
            for tool in ("FOSSIL.COM", "RUNNER.COM", "COPYLOOP.COM"):
                shutil.copy(os.path.join(self.tools, tool), folder)
            name = os.path.basename(program).upper()
            shutil.copy(program, os.path.join(folder, name))
            if caller is None and serial:
                caller = Caller()
            lines = []
            if driver is not None:
                # With a caller, the driver waits until the caller's DSR is up.
                lines.append(("FOSSIL " + driver + (" /W" if caller else "")).strip())
            for i, (tail, files, runner_options) in enumerate(runs):
                run_folder = os.path.join(folder, f"R{i}")
                os.mkdir(run_folder)
                with open(os.path.join(run_folder, "TAIL.BIN"), "wb") as f:
                    f.write(tail)
                for file_name, content in (files or {}).items():
                    with open(os.path.join(run_folder, file_name), "wb") as f:
                        f.write(content)
                lines.append(f"cd \\R{i}")
                lines.append(f"C:\\RUNNER C:\\{name} {runner_options}".strip())
            port = caller.port if caller else 1
            conf = os.path.join(folder, "DOSBOX.CNF")
            with open(conf, "w") as f:
                f.write(CONF.format(port=port, folder=folder, lines="\n".join(lines),
                                    cycles=cycles))
            env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
            start = time.monotonic()
            with open(os.path.join(folder, "DOSBOX.LOG"), "wb") as log:
                proc = subprocess.Popen([self.dosbox, "-conf", conf, "-noconsole"], env=env,
                                        stdout=log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, cwd=folder)
                try:
                    proc.wait(timeout)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
                    raise AssertionError(f"DOSBox still ran after {timeout} s: {program} "
                                         f"{[run[0] for run in runs]!r}")
            seconds = time.monotonic() - start
            with open(os.path.join(folder, "DOSBOX.LOG"), "rb") as f:
                dosbox_log = f.read().decode("latin-1")
            results = [Result(os.path.join(folder, f"R{i}"), caller if i == 0 else None,
                              seconds, dosbox_log) for i in range(len(runs))]
            return results
        finally:
            if not self.keep:
                shutil.rmtree(folder, ignore_errors=True)
